"""Start-up over the wire: configuration beside the executable, the start line, failures."""
import os
import socket
import subprocess
import unittest

import harness


class StartUp(unittest.TestCase):
    def test_start_line_is_first_and_only_console_line(self):
        with harness.Service() as service:
            lines = service.stdout.wait_for_lines(1)
            self.assertEqual(service.stdout.data, "服务启动端口: 888\n".encode("utf-8"))
            self.assertEqual(lines, ["服务启动端口: 888"])

    def test_config_is_read_beside_the_executable_not_in_the_working_directory(self):
        # A config.ini in the working directory must not be used.
        service = harness.Service(config="[user]\nappid = beside\nappkey = k\n")
        with open(os.path.join(service.work_dir, "config.ini"), "w") as f:
            f.write("[user]\nappid = workdir\nappkey = k\n")
        with service.start():
            status, _, body = harness.get("/pay")
            self.assertEqual(status, 200)
            self.assertIn(b'"appid":"beside"', body)

    def test_missing_config_stops_with_status_2_before_the_start_line(self):
        service = harness.Service(config=None)
        try:
            service.start(wait=False)
            code = service.wait_exit()
            self.assertEqual(code, 2)
            self.assertEqual(service.stdout.data, b"")
            path = harness.program_path(os.path.realpath(service.bin_dir)) + "/config.ini"
            err = service.stderr.text()
            self.assertTrue(err.startswith("panic: open %s: " % path), err)
            first, second = err.split("\n")[:2]
            self.assertGreater(len(first), len("panic: open %s: " % path))
            if not harness.EMULATED:
                self.assertIn("No such file or directory", first)
            self.assertEqual(second, "")
        finally:
            service.stop()

    def test_config_without_user_section_runs_with_empty_credentials(self):
        with harness.Service(config="[other]\nappid = x\n"):
            status, _, body = harness.get("/pay")
            self.assertEqual(status, 200)
            self.assertIn(b'"appid":""', body)

    def test_port_in_use_prints_failure_and_exits_0(self):
        blocker = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # past TIME_WAIT only
        blocker.bind(("::", 888))
        blocker.listen()
        service = harness.Service()
        try:
            service.start(wait=False)
            code = service.wait_exit()
            self.assertEqual(code, 0)
            lines = service.stdout.lines()
            self.assertEqual(lines[0], "服务启动端口: 888")
            self.assertEqual(len(lines), 2, lines)
            self.assertTrue(lines[1].startswith("服务失败 "), lines[1])
            self.assertNotIn("Windows error", lines[1])
            if not harness.EMULATED or harness.WINDOWS:
                self.assertIn("in use" if not harness.WINDOWS else "Only one usage", lines[1])
        finally:
            blocker.close()
            service.stop()

    def test_second_instance_on_the_same_port_fails(self):
        # On Windows a port is shared unless the listener asks for exclusive use.
        with harness.Service() as first:
            second = harness.Service()
            try:
                second.start(wait=False)
                self.assertEqual(second.wait_exit(), 0)
                lines = second.stdout.lines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[1].startswith("服务失败 "), lines[1])
                self.assertNotIn("Windows error", lines[1])  # a text, even where Wine has none
            finally:
                second.stop()
            status, _, _ = harness.get("/pay")
            self.assertEqual(status, 200)
            self.assertIsNone(first.proc.poll())

    @unittest.skipIf(harness.WINDOWS and harness.EMULATED,
                     "Wine's loader puts the full path in the first command-line element")
    def test_started_by_bare_name_through_the_search_path(self):
        # The program's directory is then the working directory, so config.ini is looked up there.
        service = harness.Service(config=None)
        with open(os.path.join(service.work_dir, "config.ini"), "w") as f:
            f.write("[user]\nappid = from-path\n")
        service.env["PATH"] = service.bin_dir + os.pathsep + service.env.get("PATH", "")
        try:
            service.start(argv0="paydesk")
            _, _, body = harness.get("/pay")
            self.assertIn(b'"appid":"from-path"', body)
        finally:
            service.stop()

    def test_started_by_relative_path_from_another_directory(self):
        service = harness.Service(config="[user]\nappid = relative\n")
        try:
            service.start(argv0="../bin/paydesk")
            _, _, body = harness.get("/pay")
            self.assertIn(b'"appid":"relative"', body)
        finally:
            service.stop()


class ConsoleReaderGone(unittest.TestCase):
    def test_service_keeps_serving_when_its_console_pipe_is_closed(self):
        service = harness.Service()
        read_end, write_end = os.pipe()
        proc = subprocess.Popen(harness.LAUNCHER + [service.exe], cwd=service.work_dir,
                                stdout=write_end, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL)
        os.close(write_end)
        try:
            self.assertEqual(os.read(read_end, 100), harness.START_LINE.encode() + b"\n")
            os.close(read_end)  # the console goes away: signature lines now fail to write
            service.proc = proc
            service.wait_ready()
            for _ in range(3):
                self.assertEqual(harness.get("/pay?money=1")[0], 200)
            self.assertIsNone(proc.poll())
        finally:
            proc.kill()
            proc.wait(10)
            service.proc = None
            service.stop()


if __name__ == "__main__":
    unittest.main()
