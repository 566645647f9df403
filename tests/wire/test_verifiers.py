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


def run(verifier, args, stdin):
    done = subprocess.run(VERIFIERS[verifier] + list(args), input=stdin, capture_output=True,
                          check=True, timeout=30)
    return done.stdout.decode("utf-8").strip()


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
                    self.assertEqual(run(verifier, ["notification", v["appkey"], v["query"]],
                                         v["body"].encode()), expected_output(v))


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
