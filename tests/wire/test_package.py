"""The Windows package, unpacked and started from its folder as a merchant would.

PAYDESK_PACKAGE names the zip (scripts/test-windows makes it); without it the tests are skipped.
"""
import os
import shutil
import tempfile
import unittest
import zipfile

import harness

PACKAGE = os.environ.get("PAYDESK_PACKAGE", "")


@unittest.skipUnless(PACKAGE and harness.WINDOWS, "no Windows package given")
class UnpackedPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="paydesk-package-")
        with zipfile.ZipFile(PACKAGE) as package:
            package.extractall(cls.tmp)
            cls.names = package.namelist()
        top = os.path.splitext(os.path.basename(PACKAGE))[0]
        cls.folder = os.path.join(cls.tmp, top)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_holds_the_programs_config_site_and_start_text_in_one_folder(self):
        top = os.path.splitext(os.path.basename(PACKAGE))[0] + "/"
        for name in ["paydesk.exe", "paydesk-sandbox.exe", "config.ini", "START.txt",
                     "web/main.html", "web/css/", "web/js/", "web/image/"]:
            self.assertIn(top + name, self.names)
        self.assertTrue(all(name.startswith(top) for name in self.names), self.names)
        with open(os.path.join(self.folder, "START.txt"), encoding="utf-8") as f:
            self.assertIn("paydesk.exe", f.read())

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
