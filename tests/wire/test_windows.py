"""The Windows build under Wine: a start from the root of drive C:, and paths as Windows has them."""
import os
import shutil
import unittest

import harness


def drive_c():
    prefix = os.environ.get("WINEPREFIX") or os.path.join(os.path.expanduser("~"), ".wine")
    return os.path.join(prefix, "drive_c")


@unittest.skipUnless(harness.WINDOWS and harness.EMULATED, "the Windows build under Wine")
class DriveRoot(unittest.TestCase):
    """paydesk.exe in C:\\ has the directory C:/, so its configuration is C://config.ini."""

    def setUp(self):
        self.exe = os.path.join(drive_c(), "paydesk.exe")
        self.config = os.path.join(drive_c(), "config.ini")
        shutil.copy2(harness.BIN, self.exe)
        self.addCleanup(os.remove, self.exe)

    def write_config(self, text):
        with open(self.config, "w") as f:
            f.write(text)
        self.addCleanup(os.remove, self.config)

    def test_config_is_read_from_the_drive_root(self):
        self.write_config("[user]\nappid = from-drive-root\n")
        service = harness.Service(config=None)
        try:
            service.start(argv0="C:\\paydesk.exe")
            status, _, body = harness.get("/pay")
            self.assertEqual(status, 200)
            self.assertIn(b'"appid":"from-drive-root"', body)
            self.assertTrue(service.stdout.data.startswith("服务启动端口: 888\n".encode("utf-8")))
        finally:
            service.stop()

    def test_missing_config_names_the_path_with_the_root_separator(self):
        service = harness.Service(config=None)
        try:
            service.start(argv0="C:\\paydesk.exe", wait=False)
            self.assertEqual(service.wait_exit(), 2)
            self.assertEqual(service.stdout.data, b"")
            first = service.stderr.text().split("\n")[0]
            self.assertTrue(first.startswith("panic: open C://config.ini: "), first)
            self.assertGreater(len(first), len("panic: open C://config.ini: "))
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
