"""The reference verifiers in docs/examples against every test vector and against a live payment:
paydesk's /pay, the sandbox's notification (caught on its way) and paydesk's verdict on it."""
import json
import os
import shutil
import subprocess
import unittest

import harness
import sandbox

EXAMPLES = os.path.join(harness.SOURCE_DIR, "docs", "examples")
with open(os.path.join(EXAMPLES, "vectors.json"), encoding="utf-8") as f:
    VECTORS = json.load(f)
VERIFIERS = {"python": [shutil.which("python3") or "python3", os.path.join(EXAMPLES, "verify.py")],
             "node": [shutil.which("node") or "node", os.path.join(EXAMPLES, "verify.js")]}
CAPTURE_PORT = 9101
FORM = "application/x-www-form-urlencoded"


def run(verifier, args, stdin):
    done = subprocess.run(VERIFIERS[verifier] + list(args), input=stdin, capture_output=True,
                          check=True, timeout=30)
    return done.stdout.decode("utf-8").strip()


def body_of(vector):
    return bytes.fromhex(vector["body_hex"]) if "body_hex" in vector else vector["body"].encode()


def request_of(vector):
    """The notification vector as the bytes of its request to /nodify."""
    method = vector.get("method", "POST")
    target = "/nodify" + ("?" + vector["query"] if vector["query"] else "")
    body = body_of(vector)
    head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:888\r\nContent-Type: %s\r\nContent-Length: %d\r\n" \
           "Connection: close\r\n\r\n" % (method, target, vector.get("content_type", FORM), len(body))
    return head.encode() + body


def expected_output(vector):
    if vector["verdict"] == "abandoned":
        return "missing " + vector["missing"]
    return vector["verdict"] + " " + vector["expected"]


class Vectors(unittest.TestCase):
    def test_each_verifier_gives_each_vectors_result(self):
        for verifier in VERIFIERS:
            for v in VECTORS["request"]:
                with self.subTest(verifier=verifier, request=v["name"]):
                    self.assertEqual(run(verifier, ["request", v["appid"], v["appkey"], v["host"],
                                                    v["orderid"]], v["query"].encode()), v["key"])
            for v in VECTORS["notification"]:
                with self.subTest(verifier=verifier, notification=v["name"]):
                    args = [v["appkey"], v["query"], v.get("method", "POST"),
                            v.get("content_type", FORM)]
                    self.assertEqual(run(verifier, ["notification"] + args, body_of(v)),
                                     expected_output(v))
                    if "method" not in v and "content_type" not in v:  # the defaults as given
                        self.assertEqual(run(verifier, ["notification"] + args[:2], body_of(v)),
                                         expected_output(v))


class VectorsLive(unittest.TestCase):
    """Every notification vector sent to paydesk as its request: paydesk gives its verdict."""

    def test_paydesk_gives_each_notification_vectors_verdict(self):
        for appkey in sorted({v["appkey"] for v in VECTORS["notification"]}):
            config = "[user]\nappid = vectors\nappkey = %s\n" % appkey
            with harness.Service(config=config, web=None) as paydesk:
                paydesk.stdout.wait_for_lines(1)
                for v in (v for v in VECTORS["notification"] if v["appkey"] == appkey):
                    with self.subTest(v["name"]):
                        self.check(paydesk, v)

    def check(self, paydesk, v):
        out, err = len(paydesk.stdout.data), len(paydesk.stderr.data)
        reply = harness.exchange(request_of(v))
        if v["verdict"] == "abandoned":
            self.assertIsNone(reply)
            paydesk.stderr.wait_for(lambda d: b"missing form field" in d[err:])
            self.assertIn('missing form field "%s"' % v["missing"],
                          paydesk.stderr.data[err:].decode("utf-8", "replace"))
            # A later request's line comes after any this one would have printed.
            harness.get("/pay")
            paydesk.stdout.wait_for(lambda d: d[out:].count(b"\n") >= 1)
            self.assertRegex(paydesk.stdout.data[out:].decode(), r"^[0-9a-f]{32}\n$")
            return
        self.assertEqual((reply[0], reply[2]), (200, b""))
        lines = 1 if v["verdict"] == "verified" else 2
        paydesk.stdout.wait_for(lambda d: d[out:].count(b"\n") >= lines)
        expected = ["成功校验通知到账"] if lines == 1 else [v["expected"], v["received"]]
        self.assertEqual(paydesk.stdout.data[out:].decode("utf-8").split("\n")[:-1], expected)


class LivePayment(unittest.TestCase):
    def setUp(self):
        self.paydesk = harness.Service(web=None).start()
        self.addCleanup(self.paydesk.stop)
        self.paydesk.stdout.wait_for_lines(1)
        self.sandbox = sandbox.Sandbox().start()
        self.addCleanup(self.sandbox.stop)
        self.capture = sandbox.FakeMerchant(CAPTURE_PORT)
        self.addCleanup(self.capture.stop)

    def test_the_verifiers_agree_with_paydesk_and_the_sandbox(self):
        # Called on the capture server's host, paydesk names it as the notification address.
        host = "127.0.0.1:%d" % CAPTURE_PORT
        query = "money=12.50&paytype=2"
        raw = "GET /pay?%s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (query, host)
        _, _, reply, _ = harness.exchange(raw.encode())
        data = json.loads(reply)["data"]
        for verifier in VERIFIERS:
            self.assertEqual(run(verifier, ["request", sandbox.APPID, sandbox.APPKEY, host,
                                            data["orderid"]], query.encode()), data["key"])

        status, _, _ = self.sandbox.post(json.dumps(data).encode(), "application/json")
        self.assertEqual(status, 303)
        _, path, _, body = self.capture.requests.get(timeout=10)
        self.assertEqual(path, "/nodify")
        key = dict(pair.split("=", 1) for pair in body.decode().split("&"))["key"]
        for verifier in VERIFIERS:
            self.assertEqual(run(verifier, ["notification", sandbox.APPKEY], body), "verified " + key)

        # The same body, with one signature digit changed, to paydesk itself.
        before = len(self.paydesk.stdout.data)
        tampered = body[:-1] + (b"0" if body[-1:] != b"0" else b"1")
        for notification in (body, tampered):
            status, _, answer = harness.get("/nodify", method="POST", body=notification, headers={
                "Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual((status, answer), (200, b""))
        self.paydesk.stdout.wait_for(lambda d: d[before:].count(b"\n") >= 3)
        lines = self.paydesk.stdout.data[before:].decode("utf-8").splitlines()
        verdicts = [run(v, ["notification", sandbox.APPKEY], tampered) for v in VERIFIERS]
        self.assertEqual(verdicts, ["mismatch " + lines[1]] * 2)
        self.assertEqual(lines, ["成功校验通知到账", lines[1], tampered.decode().split("key=")[1]])


if __name__ == "__main__":
    unittest.main()
