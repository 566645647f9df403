"""The Windows build under Wine: a console window, a start from the root of drive C:, content
types from the registry, names that Windows takes for other files or devices."""
import os
import pty
import re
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


def short_names(directory):
    """{long name: short name} for the entries of a local folder that Wine gives a short name."""
    listing = subprocess.run(
        harness.LAUNCHER + ["cmd", "/c", "dir", "/x", harness.windows_path(directory)],
        check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode("utf-8", "replace")
    names = {}
    for line in listing.splitlines():
        match = re.search(r" (\S*~\S*) +(\S.*)$", line)
        if match:
            names[match.group(2)] = match.group(1)
    return names


@unittest.skipUnless(harness.WINDOWS and harness.EMULATED, "the Windows build under Wine")
class ShortNames(harness.ServedTestCase):
    """A file reached by its short name (RELE~RB0.HTM for releasenotes.htmlx) is not served under
    it: the type would follow the alias, and a name refused by its long form would pass."""

    SERVICE = dict(web={
        "css/releasenotes.htmlx": "notes\n<script>alert(1)</script>\n",
        "css/trail.": "refused by its long name",
        "css/sub/index.html": "<p>index</p>",
        "css/longfoldername/site.css": "body {}",
        "css/site.css": "body {}",
    })

    def css(self, *names):
        return os.path.join(self.service.work_dir, "web", "css", *names)

    def test_short_names_answer_as_missing_files(self):
        css = short_names(self.css())
        sub = short_names(self.css("sub"))
        self.assertTrue({"releasenotes.htmlx", "trail.", "longfoldername"} <= set(css), css)
        self.assertIn("index.html", sub)
        status, headers, body = harness.get("/css/releasenotes.htmlx")
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; charset=utf-8"))
        self.assertEqual(harness.get("/css/longfoldername/site.css")[0], 200)
        missing = without_date(harness.get("/css/missing"))
        self.assertEqual(missing[0], 404)
        for path in ["/css/" + css["releasenotes.htmlx"], "/css/" + css["trail."],
                     "/css/sub/" + sub["index.html"], "/css/sub/" + sub["index.html"] + "/",
                     "/css/" + css["longfoldername"] + "/site.css",
                     "/css/" + css["longfoldername"], "/css/" + css["longfoldername"] + "/"]:
            with self.subTest(path=path):
                self.assertEqual(without_date(harness.get(path)), missing)

    def test_a_name_in_another_case_is_served_by_the_files_own_name(self):
        status, headers, body = harness.get("/css/SITE.CSS")
        self.assertEqual((status, headers["content-type"], body),
                         (200, "text/css; charset=utf-8", b"body {}"))
        status, headers, _ = harness.get("/css/ReleaseNotes.HTMLX")
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; charset=utf-8"))
        # The "/index.html" redirect goes by the request's path, byte for byte, before any lookup:
        # another spelling of the name is looked up and the file it finds is served.
        for path in ["/css/sub/INDEX.HTML", "/css/sub/Index.Html?a=1", "/css/SUB/index.htmL"]:
            with self.subTest(path=path):
                status, headers, body = harness.get(path)
                self.assertEqual((status, headers.get("content-type"), body),
                                 (200, "text/html; charset=utf-8", b"<p>index</p>"))
        for path, location in [("/css/sub/index.html", "./"), ("/css/SUB/index.html?a=1", "./?a=1"),
                               ("/css/nowhere/index.html", "./")]:
            with self.subTest(path=path):
                status, headers, body = harness.get(path)
                self.assertEqual((status, headers["location"], body), (301, location, b""))


@unittest.skipUnless(harness.WINDOWS, "Windows file names")
class LinkedNames(harness.ServedTestCase):
    """Links inside web resolve to their targets' names, yet are served by their own."""

    SERVICE = dict(web={"css/sub/a.css": "a {}"})

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        web = os.path.join(cls.service.work_dir, "web")
        elsewhere = os.path.join(cls.service.tmp, "elsewhere")
        harness.write_tree(elsewhere, {"assets/x.css": "x {}", "brand.txt": "<svg/>"})
        os.symlink(os.path.join(elsewhere, "assets"), os.path.join(web, "css", "linked"))
        os.symlink(os.path.join(elsewhere, "brand.txt"), os.path.join(web, "css", "logo.svg"))
        os.symlink("sub", os.path.join(web, "css", "alias"))

    def test_links_to_other_names_are_served_by_the_links_names(self):
        cases = [("/css/linked/x.css", "text/css; charset=utf-8", b"x {}"),
                 ("/css/Linked/x.css", "text/css; charset=utf-8", b"x {}"),
                 ("/css/logo.svg", "image/svg+xml", b"<svg/>"),
                 ("/css/LOGO.SVG", "image/svg+xml", b"<svg/>"),
                 ("/css/alias/a.css", "text/css; charset=utf-8", b"a {}")]
        for path, content_type, content in cases:
            with self.subTest(path=path):
                status, headers, body = harness.get(path)
                self.assertEqual((status, headers.get("content-type"), body),
                                 (200, content_type, content))
        status, _, body = harness.get("/css/linked/")
        self.assertEqual(status, 200)
        self.assertIn(b'<a href="x.css">x.css</a>', body)
        self.assertEqual(harness.get("/css/linked/missing.css")[0], 404)


@unittest.skipUnless(harness.WINDOWS, "Windows paths")
class LongPaths(unittest.TestCase):
    """Paths past the 260 characters of the old Win32 limit, under the web folder and to it."""

    DEEP = "/".join("folder-%02d-" % i + "d" * 50 for i in range(6))

    def test_a_file_under_deep_folders_is_served_and_listed(self):
        with harness.Service(web={"css/" + self.DEEP + "/page.css": "p {}"}) as service:
            path = os.path.join(service.work_dir, "web", "css", self.DEEP, "page.css")
            self.assertGreater(len(harness.windows_path(path)), 400)
            status, headers, body = harness.get("/css/" + self.DEEP + "/page.css")
            self.assertEqual((status, headers["content-type"], body),
                             (200, "text/css; charset=utf-8", b"p {}"))
            status, _, body = harness.get("/css/" + self.DEEP + "/")
            self.assertEqual(status, 200)
            self.assertIn(b'<a href="page.css">page.css</a>', body)

    def test_the_page_is_served_from_a_working_folder_near_the_limit(self):
        service = harness.Service(web={"main.html": "<p>home</p>"})
        self.addCleanup(service.stop)
        work = service.tmp
        while len(harness.windows_path(work)) < 250:
            work = os.path.join(work, "w" * min(40, 250 - len(harness.windows_path(work))))
        shutil.copytree(os.path.join(service.work_dir, "web"), os.path.join(work, "web"))
        self.assertGreater(len(harness.windows_path(os.path.join(work, "web", "main.html"))), 260)
        service.start(cwd=work)
        status, _, body = harness.get("/")
        self.assertEqual((status, body), (200, b"<p>home</p>"))


def content_type_value(key):
    """The "Content Type" value under key, or None; Wine now and then fails to start a program at
    all (exit status 1, nothing printed), so an answer without the key's name is asked again."""
    for _ in range(5):
        done = subprocess.run(harness.LAUNCHER + ["reg", "query", key, "/v", "Content Type"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        out = done.stdout.decode("utf-8", "replace")
        if done.returncode == 0 and "Content Type" in out:
            return out.split("REG_SZ", 1)[1].strip() if "REG_SZ" in out else ""
        if done.returncode != 0 and out.strip() == "":
            continue
        return None
    return None


def set_content_type(key, value):
    """Sets (value) or removes (None) key's "Content Type" and checks that it took, trying again
    where Wine did not start the registry tool."""
    for _ in range(5):
        if value is None:
            subprocess.run(harness.LAUNCHER + ["reg", "delete", key, "/v", "Content Type", "/f"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            subprocess.run(harness.LAUNCHER + ["reg", "add", key, "/v", "Content Type", "/d", value,
                                               "/f"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if content_type_value(key) == value:
            return
    raise AssertionError("could not set %s's Content Type to %r" % (key, value))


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
        # Each value is put back as it was, so that later tests see the prefix's own types.
        for extension, content_type in cls.KEYS.items():
            key = "HKCR\\" + extension
            cls.addClassCleanup(set_content_type, key, content_type_value(key))
            set_content_type(key, content_type)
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
