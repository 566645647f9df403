"""Requests whose framing is ambiguous or malformed: each is refused and its connection closed, so
no bytes after it can be read as a request of their own, and the service goes on serving."""
import socket
import unittest

import harness

# Sent after each attack on the same connection: a request that must never be answered.
SMUGGLED = b"GET /pay?smuggled=1 HTTP/1.1\r\nHost: h\r\n\r\n"

FORM = b"Content-Type: application/x-www-form-urlencoded\r\n"

CASES = [
    # name, request bytes, statuses allowed
    ("Content-Length then Transfer-Encoding",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", {400}),
    ("Transfer-Encoding then Content-Length",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n0\r\n\r\n", {400}),
    ("differing Content-Length fields",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", {400}),
    ("differing Content-Length list",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 4\r\n\r\nabcd", {400}),
    ("signed Content-Length",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nContent-Length: +4\r\n\r\nabcd", {400}),
    ("Content-Length beyond 64 bits",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n", {400}),
    ("gzip alone",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", {400, 501}),
    ("gzip before chunked",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
     {400, 501}),
    ("gzip and chunked in two fields",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked"
     b"\r\n\r\n0\r\n\r\n", {400, 501}),
    ("chunked before gzip",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", {400}),
    ("chunked twice",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", {400}),
    ("identity with a length",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\nContent-Length: 4\r\n\r\n"
     b"abcd", {400, 501}),
    ("empty Transfer-Encoding",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: \r\n\r\n", {400}),
    ("xchunked",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: xchunked\r\n\r\n0\r\n\r\n", {400, 501}),
    ("Transfer-Encoding in HTTP/1.0",
     b"POST /pay HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
     b"0\r\n\r\n", {400}),
    ("space before the colon",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding : chunked\r\n\r\n0\r\n\r\n", {400}),
    ("folded header line",
     b"GET /pay HTTP/1.1\r\nHost: h\r\nX-Note: one\r\n two\r\n\r\n", {400}),
    ("folded with a tab",
     b"GET /pay HTTP/1.1\r\nHost: h\r\nX-Note: one\r\n\ttwo\r\n\r\n", {400}),
    ("folded Transfer-Encoding",
     b"POST /pay HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip,\r\n chunked\r\n\r\n0\r\n\r\n",
     {400}),
    ("first field folded",
     b"GET /pay HTTP/1.1\r\n Host: h\r\n\r\n", {400}),
    ("NUL in a value", b"GET /pay HTTP/1.1\r\nHost: h\r\nX-A: a\x00b\r\n\r\n", {400}),
    ("NUL in a name", b"GET /pay HTTP/1.1\r\nHost: h\r\nX\x00A: b\r\n\r\n", {400}),
    ("NUL in the target", b"GET /pay\x00 HTTP/1.1\r\nHost: h\r\n\r\n", {400}),
    ("bare CR in a value", b"GET /pay HTTP/1.1\r\nHost: h\r\nX-A: a\rb\r\n\r\n", {400}),
    ("bare CR ending a field", b"GET /pay HTTP/1.1\r\nHost: h\r\nX-A: ab\r\r\n\r\n", {400}),
    ("bare CR in the request line", b"GET /pay\rX HTTP/1.1\r\nHost: h\r\n\r\n", {400}),
    ("bare LF line ends", b"GET /pay HTTP/1.1\nHost: h\n\n", {400}),
    ("DEL in a value", b"GET /pay HTTP/1.1\r\nHost: h\r\nX-A: a\x7fb\r\n\r\n", {400}),
    ("request line of 2 MB",
     b"GET /" + b"a" * (2 * 1024 * 1024) + b" HTTP/1.1\r\nHost: h\r\n\r\n", {400, 414, 431}),
    ("bad chunk size",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", {400}),
    ("chunk size beyond 64 bits",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n1ffffffffffffffff\r\nabc\r\n0\r\n\r\n", {400}),
    ("chunk data longer than its size",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n", {400}),
    ("chunked with a parameter",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked;x=1\r\n\r\n7\r\nmoney=5\r\n0\r\n\r\n", {400}),
    ("chunked with a spaced parameter",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked ; x=1\r\n\r\n7\r\nmoney=5\r\n0\r\n\r\n", {400}),
    ("folded trailer line",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n7\r\nmoney=5\r\n0\r\nX-T: a\r\n b\r\n\r\n", {400}),
    ("trailer folded with a tab",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: a\r\n\tb\r\n\r\n", {400}),
    ("chunk line of 5000 bytes",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n7;e=" + b"x" * 4996 + b"\r\nmoney=5\r\n0\r\n\r\n", {400}),
    ("5000 leading zeros",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n" + b"0" * 5000 + b"7\r\nmoney=5\r\n0\r\n\r\n", {400}),
    ("101 trailer fields",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n0\r\n" + b"X-T: y\r\n" * 101 + b"\r\n", {400}),
    ("trailer section of 2 MB",
     b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
     b"Transfer-Encoding: chunked\r\n\r\n0\r\nX-T: " + b"y" * (2 * 1024 * 1024) + b"\r\n\r\n",
     {400}),
    ("HTTP/1.2", b"GET /pay HTTP/1.2\r\nHost: h\r\n\r\n", {400, 505}),
    ("HTTP/2.0 in a 1.x request line", b"GET /pay HTTP/2.0\r\nHost: h\r\n\r\n", {400, 505}),
]


def send_ignoring_reset(sock, data):
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


class Framing(harness.ServedTestCase):
    SERVICE = dict(web=None)

    def test_each_attack_is_refused_closed_and_the_next_connection_served(self):
        for name, raw, statuses in CASES:
            with self.subTest(name):
                with harness.connect() as sock:
                    send_ignoring_reset(sock, raw + SMUGGLED)
                    result = harness.read_response(sock)
                    self.assertIsNotNone(result, "closed without an answer")
                    status, headers, _, _ = result
                    self.assertIn(status, statuses)
                    self.assertIn(("Connection", "close"), headers)
                    self.assertTrue(harness.closed_without_response(sock),
                                    "bytes after the refusal were answered")
                status, _, body = harness.get("/pay")
                self.assertEqual(status, 200)
                self.assertTrue(body.startswith(b'{"code":1'))
        self.assertNotIn(b"smuggled", self.service.stderr.data)

    def test_framing_that_is_allowed_still_works(self):
        cases = [
            # equal Content-Length fields and lists mean one length
            b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
            b"Content-Length: 7\r\nContent-Length: 7\r\n\r\nmoney=5",
            b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM + b"Content-Length: 7, 7\r\n\r\nmoney=5",
            # chunk extensions and trailers are read and ignored
            b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
            b"Transfer-Encoding: chunked\r\n\r\n3;ext=\"x\"\r\nmon\r\n4\r\ney=5\r\n0\r\n"
            b"X-Trailer: t\r\n\r\n",
            b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
            b"Transfer-Encoding: Chunked\r\n\r\n7\r\nmoney=5\r\n0\r\n\r\n",
            # a chunk line as long as allowed, and as many trailer fields
            b"POST /pay HTTP/1.1\r\nHost: h\r\n" + FORM +
            b"Transfer-Encoding: chunked\r\n\r\n7;e=" + b"x" * 4092 + b"\r\nmoney=5\r\n0\r\n" +
            b"X-T: y\r\n" * 100 + b"\r\n",
        ]
        for raw in cases:
            with self.subTest(raw=raw[:80]):
                with harness.connect() as sock:
                    sock.sendall(raw + b"GET /pay?money=6 HTTP/1.1\r\nHost: h\r\n\r\n")
                    status, _, body, _ = harness.read_response(sock)
                    self.assertEqual(status, 200)
                    self.assertIn(b'"money":"5"', body)
                    status, _, body, _ = harness.read_response(sock)
                    self.assertIn(b'"money":"6"', body)


class HeaderInjection(harness.ServedTestCase):
    """No byte of a request reaches a response header unencoded."""

    SERVICE = dict(web={
            "main.html": "<p>home</p>",
            "css/site.css": "p{}",
            "css/sub/index.html": "<p>sub</p>",
            "css/dir/": None,
            # names that hold line breaks and control bytes reach the relative redirects
            "css/evil\r\nSet-Cookie: injected=1/index.html": "<p>evil</p>",
            "css/tab\tdel\x7f/": None,
    })

    def test_location_and_every_header_stay_clean(self):
        evil = ["%0d%0aSet-Cookie:%20injected=1", "%0aX-Injected:%201", "%0d", "%00", "%09",
                "%7f", "%ff%fe", "%22%3e%3cscript%3e", "\xff\x80", "%e2%80%a8"]
        targets = []
        for e in evil:
            targets += [
                "/a/../x" + e,                  # cleaned path redirect
                "/./pay?q=" + e,                # query kept in the redirect
                "/./pay?" + e + "=1&x=" + e,
                "//css" + e,
                "/css/dir" + e + "/..",
                "/css/site.css/" + e,           # file with a trailing slash: relative redirect
                "/css/sub" + e + "/index.html",
                "/css/dir?x=" + e,              # directory without its slash
                "/css/sub/index.html?" + e,     # the index.html redirect keeps the query
                "/returnpage?orderid=" + e,
                "/pay?money=" + e,
            ]
        targets += [
            "/css/evil%0d%0aSet-Cookie:%20injected=1",              # directory: "NAME/"
            "/css/evil%0d%0aSet-Cookie:%20injected=1/index.html",   # index.html: "./"
            "/css/evil%0d%0aSet-Cookie:%20injected=1/index.html/",  # file with a slash: "../NAME"
            "/css/tab%09del%7f?x=%0d%0a",
            "/css/",                                                 # the listing links the names
        ]
        for target in targets:
            for method in ("GET", "HEAD", "POST"):
                with self.subTest(method=method, target=target):
                    raw = ("%s %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" %
                           (method, target)).encode("latin-1")
                    result = harness.exchange(raw, head_only=method == "HEAD")
                    self.assertIsNotNone(result)
                    head = result[3]
                    lines = head[:-4].split(b"\r\n")
                    for line in lines[1:]:
                        name, _, value = line.partition(b": ")
                        self.assertNotIn(name.lower(), (b"set-cookie", b"x-injected"))
                        self.assertRegex(name, rb"^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$")
                        self.assertFalse(any(c < 0x20 or c == 0x7f for c in value), line)
                        if name.lower() == b"location":
                            self.assertFalse(any(c >= 0x80 or c == 0x20 for c in value), line)
                            self.assertNotIn(b'"', value)
                            self.assertNotIn(b"<", value)


if __name__ == "__main__":
    unittest.main()
