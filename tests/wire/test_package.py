"""The Windows package, unpacked and started from its folder as a merchant would, updated by
unpacking a newer one over it, and the guide it carries.

PAYDESK_PACKAGE names the zip (scripts/test-windows makes it); without it the tests are skipped.
"""
import html.parser
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile

import harness

PACKAGE = os.environ.get("PAYDESK_PACKAGE", "")
FOLDER = "paydesk"  # the same for every version, so that a newer package unpacks over an older one
GUIDE = ["windows", "configuration", "notifications", "signatures", "sandbox", "pay", "deployment",
         "templates", "static_files"]
MADE_LINE = "config.ini was made from config.sample.ini"
STOPPED_LINE = "paydesk has stopped, exit status %d. The lines above say why."
DEMO_WARNING = "holds the sample's demo appkey"


def unpack(into):
    with zipfile.ZipFile(PACKAGE) as package:
        package.extractall(into)
        return package.namelist()


class Links(html.parser.HTMLParser):
    """The href targets and the ids of one HTML page."""

    def __init__(self):
        super().__init__()
        self.hrefs, self.ids = [], set()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        if tag == "a" and "href" in attrs:
            self.hrefs.append(attrs["href"])


def links_of(path):
    parser = Links()
    with open(path, encoding="utf-8") as f:
        parser.feed(f.read())
    return parser


@unittest.skipUnless(PACKAGE, "no Windows package given")
class PackageContents(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="paydesk-package-")
        cls.names = unpack(cls.tmp)
        cls.folder = os.path.join(cls.tmp, FOLDER)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_one_unversioned_folder_with_no_config_ini(self):
        self.assertTrue(all(name.startswith(FOLDER + "/") for name in self.names), self.names)
        for name in ["paydesk.exe", "paydesk-sandbox.exe", "config.sample.ini", "start-paydesk.cmd",
                     "START.txt", "GUIDE.html", "web/main.html", "web/css/", "web/js/", "web/image/",
                     "docs/examples/vectors.json", "docs/examples/verify.py",
                     "docs/examples/verify.js", "deploy/nginx/paydesk.conf"]:
            self.assertIn(FOLDER + "/" + name, self.names)
        # Unpacked over an older folder, nothing in the package may replace the merchant's file.
        self.assertEqual([n for n in self.names if os.path.basename(n).lower() == "config.ini"], [])
        with open(os.path.join(harness.SOURCE_DIR, "config.ini"), "rb") as f:
            sample = f.read()
        with open(os.path.join(self.folder, "config.sample.ini"), "rb") as f:
            self.assertEqual(f.read(), sample.replace(b"\n", b"\r\n"))

    def test_start_script_and_start_text_have_windows_line_ends(self):
        for name in ("start-paydesk.cmd", "START.txt", "config.sample.ini"):
            with self.subTest(name):
                with open(os.path.join(self.folder, name), "rb") as f:
                    text = f.read()
                self.assertEqual(text.count(b"\n"), text.count(b"\r\n"))

    def test_the_guide_in_markdown_and_html(self):
        for name in GUIDE:
            with self.subTest(name):
                with open(os.path.join(harness.SOURCE_DIR, "docs", name + ".md"), "rb") as f:
                    source = f.read()
                with open(os.path.join(self.folder, "docs", name + ".md"), "rb") as f:
                    self.assertEqual(f.read(), source)
                with open(os.path.join(self.folder, "docs", name + ".html"), encoding="utf-8") as f:
                    page = f.read()
                self.assertTrue(page.startswith("<!DOCTYPE html>"))
                self.assertIn('<meta charset="utf-8">', page)
                self.assertIn("<h1 id=", page)
                self.assertNotIn('.md#', page)  # links between documents lead to their pages
        for name in GUIDE:
            self.assertIn("docs/%s.html" % name, links_of(
                os.path.join(self.folder, "GUIDE.html")).hrefs)

    def test_every_link_in_the_guide_leads_to_a_file_and_anchor_in_the_package(self):
        pages = [os.path.join(self.folder, "GUIDE.html")] + [
            os.path.join(self.folder, "docs", name + ".html") for name in GUIDE]
        checked = 0
        for page in pages:
            for href in links_of(page).hrefs:
                url = urllib.parse.urlsplit(href)
                if url.scheme:
                    continue
                with self.subTest(page=os.path.basename(page), href=href):
                    target = os.path.normpath(os.path.join(os.path.dirname(page),
                                                           urllib.parse.unquote(url.path))) \
                        if url.path else page
                    self.assertTrue(target.startswith(self.folder + os.sep), target)
                    self.assertTrue(os.path.isfile(target), target)
                    if url.fragment:
                        self.assertIn(url.fragment, links_of(target).ids)
                    checked += 1
        self.assertGreater(checked, 30)

    def test_start_text_names_what_the_package_holds(self):
        with open(os.path.join(self.folder, "START.txt"), encoding="utf-8") as f:
            text = f.read()
        for name in ("start-paydesk.cmd", "config.sample.ini", "GUIDE.html", "paydesk.exe"):
            self.assertIn(name, text)


def occupy_port():
    """A listener on port 888, so that paydesk stops at once with its failure line. Connections
    of earlier tests may still wait on the port (TIME_WAIT), which only a reused address passes,
    and an earlier program may still be on its way out."""
    def listen(family, address):
        listener = socket.socket(family)
        try:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            listener.bind((address, harness.PORT))
            listener.listen()
            return listener
        except OSError:
            listener.close()
            raise

    last = None
    for _ in range(100):
        for family, address in ((socket.AF_INET6, "::"), (socket.AF_INET, "0.0.0.0")):
            try:
                return listen(family, address)
            except OSError as error:
                last = error
        time.sleep(0.2)
    raise last


@unittest.skipUnless(PACKAGE and harness.WINDOWS and harness.EMULATED, "the package under Wine")
class StartScript(unittest.TestCase):
    """start-paydesk.cmd, as a double-click runs it, with port 888 taken so that paydesk stops."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="paydesk-start-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        unpack(self.tmp)
        self.folder = os.path.join(self.tmp, FOLDER)
        self.config = os.path.join(self.folder, "config.ini")

    def start(self):
        """(exit status, standard output, standard error) of the script, a key pressed at its end."""
        listener = occupy_port()
        try:
            done = subprocess.run(
                harness.LAUNCHER + ["cmd", "/c", harness.windows_path(
                    os.path.join(self.folder, "start-paydesk.cmd"))],
                input=b"\r\n", capture_output=True, timeout=120, cwd=self.tmp)
        finally:
            listener.close()
        return (done.returncode, done.stdout.decode("utf-8", "replace"),
                done.stderr.decode("utf-8", "replace"))

    def test_the_first_start_makes_config_ini_from_the_sample_and_says_so(self):
        status, out, err = self.start()
        with open(self.config, "rb") as a, \
                open(os.path.join(self.folder, "config.sample.ini"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        lines = out.splitlines()
        self.assertIn(MADE_LINE, out)
        # The start line exactly as ever, then why paydesk stopped, and the window stays open.
        self.assertIn(harness.START_LINE, lines)
        failure = lines.index(harness.START_LINE) + 1
        self.assertTrue(lines[failure].startswith("服务失败 listen tcp :888: "), lines)
        self.assertIn(STOPPED_LINE % 0, lines[failure + 1:])
        self.assertIn(DEMO_WARNING, err)
        self.assertEqual(status, 0)

    def test_an_update_keeps_the_merchants_config_ini(self):
        edited = b"[user]\r\nappid = merchant-7\r\nappkey = s3cret\r\n"
        with open(self.config, "wb") as f:
            f.write(edited)
        unpack(self.tmp)  # a newer package unpacked over this one
        with open(self.config, "rb") as f:
            self.assertEqual(f.read(), edited)
        status, out, err = self.start()
        with open(self.config, "rb") as f:
            self.assertEqual(f.read(), edited)
        self.assertNotIn(MADE_LINE, out)
        self.assertNotIn(DEMO_WARNING, err)
        self.assertIn(harness.START_LINE, out.splitlines())

    def test_every_start_on_the_demo_key_warns(self):
        shutil.copyfile(os.path.join(self.folder, "config.sample.ini"), self.config)
        status, out, err = self.start()
        self.assertNotIn(MADE_LINE, out)
        self.assertIn(DEMO_WARNING, err)

    def test_a_start_without_any_config_keeps_the_reason_on_screen(self):
        os.remove(os.path.join(self.folder, "config.sample.ini"))
        status, out, err = self.start()
        self.assertEqual(status, 2)
        self.assertIn("panic: open ", err)
        self.assertIn("config.ini: ", err)
        self.assertNotIn(harness.START_LINE, out)
        self.assertIn(STOPPED_LINE % 2, out.splitlines())
        self.assertFalse(os.path.exists(self.config))


@unittest.skipUnless(PACKAGE and harness.WINDOWS, "no Windows package given")
class UnpackedPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="paydesk-package-")
        unpack(cls.tmp)
        cls.folder = os.path.join(cls.tmp, FOLDER)
        shutil.copyfile(os.path.join(cls.folder, "config.sample.ini"),
                        os.path.join(cls.folder, "config.ini"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_starts_from_its_folder_with_the_sample_site_and_config(self):
        service = harness.Service(config=None, web=None)
        try:
            service.start(argv0=os.path.join(self.folder, "paydesk.exe"), cwd=self.folder)
            status, headers, body = harness.get("/")
            self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
            self.assertGreater(len(body), 0)
            status, headers, _ = harness.get("/css/site.css")
            self.assertEqual((status, headers["content-type"]), (200, "text/css; charset=utf-8"))
            status, _, body = harness.get("/pay?money=1&paytype=1")
            self.assertEqual(status, 200)
            self.assertIn(b'"appid":"demo-app-1001"', body)
            self.assertTrue(service.stdout.data.startswith("服务启动端口: 888\n".encode("utf-8")))
        finally:
            service.stop()


if __name__ == "__main__":
    unittest.main()
