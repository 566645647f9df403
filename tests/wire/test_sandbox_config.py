"""The sandbox's check of its config.ini: what --check-config shows, and the files it refuses."""
import hashlib
import os
import unittest

import harness
import sandbox


def shown(path):
    """A local absolute path as the sandbox prints it (under Wine in Windows form on drive Z:)."""
    return harness.windows_path(path) if harness.WINDOWS and harness.EMULATED else path


def started(config, args=()):
    """The sandbox's exit status, standard output and error after a start that stops."""
    box = sandbox.Sandbox(list(args), config=None)
    try:
        with open(box.config, "wb") as f:
            f.write(config.encode("utf-8") if isinstance(config, str) else config)
        box.start(wait=False)
        status = box.wait_exit()
        return status, box.stdout.text(), box.stderr.text(), box.config
    finally:
        box.stop()


class CheckConfig(unittest.TestCase):
    def test_shows_the_file_the_appid_and_a_fingerprint_never_the_key(self):
        status, out, err, path = started(harness.DEFAULT_CONFIG, ["--check-config"])
        fingerprint = hashlib.md5(b"test-key").hexdigest()[:8]
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "config file: %s\nappid: \"test-app\"\n"
                              "appkey fingerprint: md5:%s (8 bytes)\n"
                         % (shown(path), fingerprint))
        self.assertNotIn("test-key", out)

    def test_refuses_a_file_paydesk_would_read_no_credentials_from(self):
        utf16 = harness.DEFAULT_CONFIG.encode("utf-16")  # with a byte-order mark, as Notepad saves
        cases = [
            ("UTF-16 with a byte-order mark", utf16, "starts with a UTF-16 byte-order mark"),
            ("UTF-16 without a mark", harness.DEFAULT_CONFIG.encode("utf-16-le"), "NUL bytes"),
            ("empty appkey", "[user]\nappid = test-app\nappkey =\n", "no appkey in section"),
            ("no [user] section", "appid = a\nappkey = b\n", "no appid and no appkey in section"),
        ]
        for name, config, reason in cases:
            for args in ([], ["--check-config"]):
                with self.subTest(name, args=args):
                    status, out, err, path = started(config, args)
                    self.assertEqual((status, out), (2, ""), err)
                    self.assertTrue(err.startswith("paydesk-sandbox: "), err)
                    self.assertIn(reason, err)
                    self.assertIn(shown(path), err)
                    self.assertIn("start again", err)

    def test_a_utf8_file_with_a_byte_order_mark_is_read_as_paydesk_reads_it(self):
        status, out, err, _ = started(b"\xef\xbb\xbf" + harness.DEFAULT_CONFIG.encode(),
                                      ["--check-config"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn('appid: "test-app"', out)


if __name__ == "__main__":
    unittest.main()
