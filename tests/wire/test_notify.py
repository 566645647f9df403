"""/nodify and /returnpage over the wire, with notifications signed here by hashlib."""
import hashlib
import os
import re
import socket
import threading
import unittest
import urllib.parse

import harness

APPKEY = b"test-key"
OK_LINE = "成功校验通知到账\n".encode("utf-8")
CONFIRMATION = "成功支付返回订单号: ".encode("utf-8")
FIELDS = ["pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1",
          "keystring2"]
DATE = re.compile(rb"Date: [A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT")


def signature(fields, appkey=APPKEY):
    """The notification key: md5 of appkey and the fields in ascending name order."""
    parts = [appkey] + [fields[name] for name in
                        ("keystring1", "keystring2", "orderid", "pay_payrecords_nodeuuid",
                         "paytype", "realmoney")]
    return hashlib.md5(b"".join(parts)).hexdigest().encode()


def notification(**overrides):
    fields = {
        "pay_payrecords_nodeuuid": b"9b1d0c6e2f7a4c55",
        "orderid": b"5d41402abc4b2a76b9719d911017c592",
        "paytype": b"1",
        "realmoney": b"0.01",
        "keystring1": b"key1",
        "keystring2": b"key2",
    }
    fields.update(overrides)
    fields.setdefault("key", signature(fields))
    return fields


def encode(fields):
    return urllib.parse.urlencode(list(fields.items())).encode()


def request(method, target, body=b"", content_type=None, close=True):
    lines = ["%s %s HTTP/1.1" % (method, target), "Host: 127.0.0.1:888"]
    if close:
        lines.append("Connection: close")
    if content_type:
        lines.append("Content-Type: " + content_type)
    if body or method == "POST":
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


class Notify(harness.ServedTestCase):
    SERVICE = dict(web=None)
    WAIT_FOR_START_LINE = True

    def console_after(self, send, expected):
        """Runs send() and returns what stdout gained once it holds expected more bytes."""
        before = len(self.service.stdout.data)
        result = send()
        self.service.stdout.wait_for(lambda d: len(d) >= before + len(expected))
        return result, self.service.stdout.data[before:]

    def assert_empty_200(self, head, body):
        lines = head.split(b"\r\n")
        self.assertEqual(lines[0], b"HTTP/1.1 200 OK")
        self.assertEqual(sorted(DATE.sub(b"Date: *", line) for line in lines[1:] if line),
                         [b"Connection: close", b"Content-Length: 0",
                          b"Content-Type: text/plain; charset=utf-8", b"Date: *"])
        self.assertEqual(body, b"")

    def test_verdicts(self):
        genuine = notification()
        expected = genuine["key"]
        changed = expected[:-1] + (b"1" if expected.endswith(b"0") else b"0")
        cases = [
            # name, method, target, body, console
            ("genuine in the query", "GET", "/nodify?" + encode(genuine).decode(), b"", OK_LINE),
            ("genuine in a body", "POST", "/nodify", encode(genuine), OK_LINE),
            ("split, the body winning", "POST",
             "/nodify?realmoney=9.99&key=x&orderid=" + genuine["orderid"].decode(),
             encode({k: v for k, v in genuine.items() if k != "orderid"}), OK_LINE),
            ("one character changed", "GET",
             "/nodify?" + encode(dict(genuine, key=changed)).decode(), b"",
             expected + b"\n" + changed + b"\n"),
            ("empty key", "GET", "/nodify?" + encode(dict(genuine, key=b"")).decode(), b"",
             expected + b"\n\n"),
            ("upper-case key", "GET",
             "/nodify?" + encode(dict(genuine, key=expected.upper())).decode(), b"",
             expected + b"\n" + expected.upper() + b"\n"),
            ("empty realmoney", "GET", "/nodify?" + encode(notification(realmoney=b"")).decode(),
             b"", OK_LINE),
            # A received key's control bytes are shown, never written: it cannot end its line
            # early and forge a verdict on a line of its own.
            ("forged verdict after a line feed", "GET",
             "/nodify?" + encode(dict(genuine, key=b"x\n" + OK_LINE[:-1])).decode(), b"",
             expected + b"\n" + b"x\\n" + OK_LINE),
            ("other control bytes", "GET",
             "/nodify?" + encode(dict(genuine, key=b"\r\t\x1b[2J\x00\x7f\x1f \\x")).decode(),
             b"", expected + b"\n" + b"\\r\\t\\x1b[2J\\x00\\x7f\\x1f \\x\n"),
            ("signed by another key", "GET",
             "/nodify?" + encode(dict(genuine, key=signature(genuine, b"other"))).decode(), b"",
             expected + b"\n" + signature(genuine, b"other") + b"\n"),
        ]
        for name, method, target, body, console in cases:
            with self.subTest(name):
                content_type = "application/x-www-form-urlencoded" if body else None
                (status, headers, response_body, head), printed = self.console_after(
                    lambda: harness.exchange(request(method, target, body, content_type)),
                    console)
                self.assert_empty_200(head, response_body)
                self.assertEqual(printed, console)

    def test_unseen_notifications_signed_independently(self):
        alphabet = bytes(range(256))
        for round_ in range(25):
            fields = {name: bytes(alphabet[b] for b in os.urandom(round_ % 7 + 1))
                      for name in FIELDS}
            fields["realmoney"] = ("%d.%02d" % (round_, round_)).encode()
            fields["paytype"] = "扫码".encode() if round_ % 2 else b"2"
            fields = notification(**fields)
            with self.subTest(fields=fields):
                (status, _, body, _), printed = self.console_after(
                    lambda: harness.exchange(request(
                        "POST", "/nodify", encode(fields),
                        "application/x-www-form-urlencoded")), OK_LINE)
                self.assertEqual((status, body, printed), (200, b"", OK_LINE))

    def test_missing_field_closes_the_connection_and_logs(self):
        for missing in FIELDS + ["key"]:
            with self.subTest(missing=missing):
                fields = {k: v for k, v in notification().items() if k != missing}
                before_out = len(self.service.stdout.data)
                before_err = len(self.service.stderr.data)
                with harness.connect() as sock:
                    port = sock.sock.getsockname()[1]
                    sock.sendall(request("GET", "/nodify?" + encode(fields).decode(), close=False))
                    self.assertTrue(harness.closed_without_response(sock))
                self.service.stderr.wait_for(lambda d: len(d) > before_err and d.endswith(b"\n"))
                log = self.service.stderr.data[before_err:].decode("utf-8")
                first = log.splitlines()[0]
                self.assertRegex(first, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving "
                                        r"127\.0\.0\.1:%d: " % port)
                self.assertIn('missing form field "%s"' % missing, first)
                self.assertEqual(self.service.stdout.data[before_out:], b"")
        # and the service goes on serving
        status, _, body = harness.get("/returnpage?orderid=after")
        self.assertEqual((status, body), (200, CONFIRMATION + b"[after]\n"))

    def test_multipart_notification_is_not_read(self):
        parts = b"".join(b"--b\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (
            name.encode(), value) for name, value in notification().items()) + b"--b--\r\n"
        before_err = len(self.service.stderr.data)
        with harness.connect() as sock:
            sock.sendall(request("POST", "/nodify", parts, "multipart/form-data; boundary=b"))
            self.assertTrue(harness.closed_without_response(sock))
        self.service.stderr.wait_for(lambda d: len(d) > before_err)
        self.assertIn(b'missing form field "pay_payrecords_nodeuuid"',
                      self.service.stderr.data[before_err:])

    def test_concurrent_notifications_print_whole_lines(self):
        count = 24
        genuine = encode(notification())
        tampered = encode(notification(key=b"f" * 32))
        expected = notification()["key"]
        before = len(self.service.stdout.data)

        def send(i):
            harness.exchange(request("POST", "/nodify", genuine if i % 2 else tampered,
                                     "application/x-www-form-urlencoded"))

        threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.service.stdout.wait_for(lambda d: d[before:].count(b"\n") >= count // 2 * 3)
        lines = self.service.stdout.data[before:].split(b"\n")[:-1]
        self.assertEqual(sorted(lines), sorted([OK_LINE[:-1]] * (count // 2) +
                                               [expected] * (count // 2) +
                                               [b"f" * 32] * (count // 2)))

    def test_return_page(self):
        cases = [
            ("/returnpage?orderid=A", b"[A]", "text/plain; charset=utf-8"),
            ("/returnpage?orderid=A&orderid=B", b"[A B]", "text/plain; charset=utf-8"),
            ("/returnpage", b"[]", "text/plain; charset=utf-8"),
            ("/returnpage?orderid=A;B", b"[A]", "text/plain; charset=utf-8"),
            ("/returnpage?orderid=%3Cscript%3E", b"[<script>]", "text/plain; charset=utf-8"),
            ("/returnpage?orderid=%01", b"[\x01]", "application/octet-stream"),
        ]
        for target, listed, label in cases:
            with self.subTest(target=target):
                status, headers, body, head = harness.exchange(request("GET", target))
                headers = dict(headers)
                self.assertEqual(status, 200)
                self.assertEqual(body, CONFIRMATION + listed + b"\n")
                self.assertEqual(headers["Content-Type"], label)
                self.assertEqual(headers["Content-Length"], str(len(body)))
        status, headers, body, _ = harness.exchange(
            request("POST", "/returnpage?orderid=Q", b"orderid=B",
                    "application/x-www-form-urlencoded"))
        self.assertEqual(body, CONFIRMATION + b"[B Q]\n")


if __name__ == "__main__":
    unittest.main()
