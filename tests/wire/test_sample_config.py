"""The build's placing of the sample config.ini beside the program, never over an existing file,
and the warning at each start on the sample's demo appkey."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness

SAMPLE = os.path.join(harness.SOURCE_DIR, "config.ini")
SCRIPT = os.path.join(harness.SOURCE_DIR, "cmake", "place_sample_config.cmake")
BUILD_DIR = os.path.dirname(harness.BIN)


class SampleConfig(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="paydesk-sample-config-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.config = os.path.join(self.dir, "config.ini")

    def place(self):
        subprocess.run(["cmake", "-DSAMPLE=" + SAMPLE, "-DDESTINATION=" + self.config,
                        "-P", SCRIPT], check=True, capture_output=True)

    def test_the_sample_goes_where_there_is_no_file(self):
        self.place()
        with open(SAMPLE, "rb") as a, open(self.config, "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_an_edited_file_survives_every_later_build(self):
        edited = b"[user]\r\nappid = merchant-7\r\nappkey = s3cret\r\n"
        with open(self.config, "wb") as f:
            f.write(edited)
        os.utime(self.config, (0, 0))  # older than the sample: a copy by date would replace it
        for _ in range(2):
            self.place()
        with open(self.config, "rb") as f:
            self.assertEqual(f.read(), edited)

    @unittest.skipUnless(os.path.exists(os.path.join(BUILD_DIR, "build.ninja")),
                         "no Ninja build beside the program")
    def test_the_build_places_the_sample_with_that_step_only(self):
        commands = subprocess.run(["ninja", "-C", BUILD_DIR, "-t", "commands", "paydesk"],
                                  check=True, capture_output=True, text=True).stdout
        link = [line for line in commands.splitlines() if "config.ini" in line]
        self.assertEqual(len(link), 1, link)
        self.assertIn("place_sample_config.cmake", link[0])
        self.assertNotIn("copy_if_different", link[0])
        self.assertNotIn(" -E copy ", link[0])


class DemoKeyWarning(unittest.TestCase):
    @staticmethod
    def run_once(config):
        """paydesk started on config and stopped after one /pay, whose signature line comes after
        anything the start printed."""
        service = harness.Service(config=config, web=None)
        try:
            service.start()
            harness.get("/pay?money=1&paytype=1")
            service.stdout.wait_for_lines(2)
        finally:
            service.stop()
        return service

    def test_every_start_on_the_sample_key_says_so_on_standard_error(self):
        with open(SAMPLE, encoding="utf-8") as f:
            sample = f.read()
        for config in (sample, "[user]\nappid = merchant-7\nappkey = demo-secret-key-change-me\n"):
            with self.subTest(config=config):
                service = self.run_once(config)
                path = harness.windows_path(service.bin_dir) if harness.WINDOWS else service.bin_dir
                warning = ("warning: %s/config.ini holds the sample's demo appkey, which anyone can "
                           "read: put the appid and appkey that the payment platform gave you into "
                           "it\n" % path.replace("\\", "/"))
                # One logged line: the local date and time, then the warning.
                self.assertRegex(service.stderr.text(),
                                 r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d " + re.escape(warning) + "$")
                # The start line itself stays as it is, first on standard output.
                self.assertEqual(service.stdout.lines()[0], "服务启动端口: 888")

    def test_the_warning_comes_before_the_start_line(self):
        # Both streams into one pipe, as in a console window.
        service = harness.Service(config="[user]\nappkey = demo-secret-key-change-me\n", web=None)
        self.addCleanup(service.stop)
        proc = subprocess.Popen(harness.LAUNCHER + [service.exe], cwd=service.work_dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, env=service.env)
        output = harness.Output(proc.stdout)
        try:
            output.wait_for(lambda d: harness.START_LINE.encode() in d)
            lines = output.lines()
            self.assertIn(" warning: ", lines[0])
            self.assertEqual(lines[1], harness.START_LINE)
        finally:
            proc.kill()
            proc.wait()
            output.join()
            proc.stdout.close()

    def test_a_key_of_the_merchants_own_gives_no_warning(self):
        for key in ("s3cret", "demo-secret-key-change-me2", "Demo-secret-key-change-me"):
            with self.subTest(key=key):
                service = self.run_once("[user]\nappid = demo-app-1001\nappkey = %s\n" % key)
                self.assertEqual(service.stderr.data, b"")


if __name__ == "__main__":
    unittest.main()
