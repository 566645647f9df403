"""The build's placing of the sample config.ini beside the program: never over an existing file."""
import os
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


if __name__ == "__main__":
    unittest.main()
