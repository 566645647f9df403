"""The Windows build under Wine: a console window, a start from the root of drive C:, content
types from the registry, names that Windows takes for other files or devices."""
import os
import pty
import select
import shutil
import subprocess
import time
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


@unittest.skipUnless(harness.WINDOWS and harness.EMULATED, "the Windows build under Wine")
class ConsoleWindow(unittest.TestCase):
    def test_chinese_lines_show_whatever_the_console_code_page(self):
        # On a terminal Wine gives the program a console, with code page 437 here, in which the
        # UTF-8 bytes themselves would show as other characters; the terminal itself is UTF-8.
        service = harness.Service()
        controller, terminal = pty.openpty()
        proc = None
        try:
            proc = subprocess.Popen(
                harness.LAUNCHER + [service.exe], cwd=service.work_dir, stdin=terminal,
                stdout=terminal, stderr=subprocess.DEVNULL, env=dict(service.env, LC_ALL="C.UTF-8"))
            os.close(terminal)
            terminal = None
            shown = b""
            deadline = time.monotonic() + 20
            while b"888" not in shown and time.monotonic() < deadline:
                if select.select([controller], [], [], 0.2)[0]:
                    try:
                        shown += os.read(controller, 4096)
                    except OSError:
                        break
            self.assertIn("服务启动端口: 888".encode("utf-8"), shown)
        finally:
            if proc is not None:
                proc.kill()
                proc.wait(10)
            service.stop()
            os.close(controller)
            if terminal is not None:
                os.close(terminal)


def without_date(reply):
    status, headers, body = reply
    return status, {k: v for k, v in headers.items() if k != "date"}, body


@unittest.skipUnless(harness.WINDOWS, "Windows file names")
class AliasNames(harness.ServedTestCase):
    """Names that Windows opens as another file, a stream of one or a device answer as a missing
    file does, and print nothing."""

    ALIASES = [
        "/css/site.css::$DATA", "/css/site.css:x", "/js/pay.js:Zone.Identifier:$DATA",
        "/css/site.css.", "/css/site.css%20", "/js/pay.js.%20.", "/image/logo.svg./",
        "/css/con", "/css/CON.css", "/js/nul.js", "/js/Nul%20.js", "/image/aux", "/css/prn.txt",
        "/js/com1.js", "/image/LPT9.png", "/css/com%C2%B9", "/css/lpt%C2%B3.css", "/js/conin$",
        "/js/CONOUT$.js", "/css/nul/site.css", "/image/con/logo.svg",
    ]


    def test_aliases_of_the_sample_files_answer_as_missing_ones(self):
        self.assertEqual(harness.get("/css/site.css")[0], 200)
        missing = without_date(harness.get("/css/missing.css"))
        self.assertEqual(missing[0], 404)
        printed = (self.service.stdout.data, self.service.stderr.data)
        for path in self.ALIASES:
            with self.subTest(path=path):
                self.assertEqual(without_date(harness.get(path)), missing)
        self.assertEqual((self.service.stdout.data, self.service.stderr.data), printed)


def wine_reg(*args):
    subprocess.run(harness.LAUNCHER + ["reg"] + list(args), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


@unittest.skipUnless(harness.WINDOWS and harness.EMULATED, "the Windows build under Wine")
class RegistryContentTypes(harness.ServedTestCase):
    """HKEY_CLASSES_ROOT\\.ext "Content Type" values are added over the fixed table."""

    KEYS = {".paydesktest": "text/x-paydesk", ".paydeskbin": "application/x-paydesk",
            ".css": "text/x-not-css"}
    SERVICE = dict(web={
        "css/a.paydesktest": "text", "css/b.PAYDESKTEST": "upper", "css/c.paydeskbin": "bin",
        "css/site.css": "body {}"})

    @classmethod
    def setUpClass(cls):
        for extension, content_type in cls.KEYS.items():
            wine_reg("add", "HKCR\\" + extension, "/v", "Content Type", "/d", content_type, "/f")
            cls.addClassCleanup(wine_reg, "delete", "HKCR\\" + extension, "/f")
        super().setUpClass()  # the service's stop comes first among the cleanups

    def content_type(self, path):
        status, headers, _ = harness.get(path)
        self.assertEqual(status, 200, path)
        return headers["content-type"]

    def test_registered_types_apply_text_ones_with_a_charset(self):
        self.assertEqual(self.content_type("/css/a.paydesktest"), "text/x-paydesk; charset=utf-8")
        self.assertEqual(self.content_type("/css/b.PAYDESKTEST"), "text/x-paydesk; charset=utf-8")
        self.assertEqual(self.content_type("/css/c.paydeskbin"), "application/x-paydesk")

    def test_a_registration_replaces_a_table_row(self):
        self.assertEqual(self.content_type("/css/site.css"), "text/x-not-css; charset=utf-8")


if __name__ == "__main__":
    unittest.main()
