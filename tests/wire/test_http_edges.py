"""Exact HTTP at the edges: HEAD against GET, ranges on HEAD, "close" on every version, the Host
grammar and two-digit years, each rule one table of requests and the replies HTTP allows."""
import json
import os
import socket
import unittest

import harness

MODIFIED = 1700000000  # Tue, 14 Nov 2023 22:13:20 GMT
MODIFIED_TEXT = "Tue, 14 Nov 2023 22:13:20 GMT"
DATA = bytes(range(100))

TREE = {
    "main.html": "<!DOCTYPE html><title>shop</title><p>home</p>\n",
    "css/site.css": "body { color: #333; }\n",
    "css/sub/note.txt": "note",
    "image/data.bin": DATA,
}


def read_all(raw):
    """Sends raw on a new connection and reads until the server closes it."""
    with socket.create_connection(("127.0.0.1", harness.PORT), timeout=10) as sock:
        sock.sendall(raw)
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk


def split_head(data):
    """(status, {lower-case name: [values]}, what follows the head)."""
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    headers = {}
    for line in lines[1:]:
        name, value = line.split(b":", 1)
        name = name.strip().lower().decode()
        headers.setdefault(name, []).append(value.strip().decode("latin-1"))
    return int(lines[0].split(b" ")[1]), headers, rest


def closing_request(method, target, fields=()):
    lines = [b"%s %s HTTP/1.1" % (method, target), b"Host: 127.0.0.1:888", b"Connection: close"]
    lines += [b"%s: %s" % pair for pair in fields]
    return b"\r\n".join(lines) + b"\r\n\r\n"


class Edges(harness.ServedTestCase):

    @classmethod
    def make_service(cls):
        service = harness.Service(web=TREE)
        for root, dirs, files in os.walk(os.path.join(service.work_dir, "web")):
            for name in dirs + files:
                os.utime(os.path.join(root, name), (MODIFIED, MODIFIED))
        return service

    def assert_head_like_get(self, get_reply, head_reply):
        """A HEAD reply: GET's status, no body, and no Content-Length or GET's body length."""
        status, headers, body = get_reply
        head_status, head_headers, after_head = split_head(head_reply)
        self.assertEqual(head_status, status)
        self.assertEqual(after_head, b"", "a body after the head of a HEAD reply")
        self.assertIn(head_headers.get("content-length"), (None, [str(len(body))]))
        self.assertNotIn("content-range", head_headers)

    def get(self, target, fields=()):
        status, headers, rest = split_head(read_all(closing_request(b"GET", target, fields)))
        if "content-length" in headers:
            rest = rest[:int(headers["content-length"][0])]
        return status, headers, rest

    def test_head_is_told_the_length_get_would_send(self):
        targets = [
            b"/css", b"/image", b"/x/../pay", b"//pay?money=1", b"/css/./site.css",  # routing
            b"/css/sub", b"/css/site.css/", b"/css/index.html",  # file server redirects
            b"/css/missing.css", b"/css/site.css/x", b"/css/a%5cb",  # error replies
            b"/css/", b"/css/sub/",  # listings
            b"/", b"/favicon.ico",  # the home page
            b"/css/site.css", b"/image/data.bin",
            b"/pay?money=1&paytype=wx", b"/returnpage?orderid=abc",
        ]
        for target in targets:
            with self.subTest(target=target):
                self.assert_head_like_get(self.get(target),
                                          read_all(closing_request(b"HEAD", target)))

    def test_head_ignores_range(self):
        whole = self.get(b"/image/data.bin")
        self.assertEqual((whole[0], whole[2]), (200, DATA))
        status, headers, body = self.get(b"/image/data.bin", [(b"Range", b"bytes=0-9")])
        self.assertEqual((status, body), (206, DATA[:10]))  # GET still gets its range
        rows = [
            [(b"Range", b"bytes=0-9")],
            [(b"Range", b"bytes=-10")],
            [(b"Range", b"bytes=0-3,5-7")],
            [(b"Range", b"bytes=0-9"), (b"If-Range", MODIFIED_TEXT.encode())],
            [(b"Range", b"bytes=500-")],  # unsatisfiable for GET
            [(b"Range", b"bytes=x")],  # malformed for GET
        ]
        for fields in rows:
            with self.subTest(fields=fields):
                reply = read_all(closing_request(b"HEAD", b"/image/data.bin", fields))
                self.assert_head_like_get(whole, reply)
                _, headers, _ = split_head(reply)
                self.assertEqual(headers["content-type"], whole[1]["content-type"])

    def test_two_digit_years_are_at_most_fifty_years_ahead(self):
        # On a clock between 2024 and 2069, "70" is 2070 and "90" is 1990; the file is of 2023.
        rows = [
            (b"If-Unmodified-Since", b"Thursday, 01-Jan-70 00:00:00 GMT", 200),
            (b"If-Unmodified-Since", b"Monday, 01-Jan-90 00:00:00 GMT", 412),
            (b"If-Modified-Since", b"Thursday, 01-Jan-70 00:00:00 GMT", 304),
            (b"If-Modified-Since", b"Tuesday, 01-Jan-75 00:00:00 GMT", 304),
            (b"If-Modified-Since", b"Saturday, 01-Jan-00 00:00:00 GMT", 200),
            (b"If-Modified-Since", b"Wednesday, 15-Nov-23 00:00:00 GMT", 304),
        ]
        for name, date, expected in rows:
            with self.subTest(name=name, date=date):
                status, _, _ = self.get(b"/css/site.css", [(name, date)])
                self.assertEqual(status, expected)


class ConnectionClose(harness.ServedTestCase):
    """Counts Pay's console lines from the start line on."""

    WAIT_FOR_START_LINE = True

    def test_close_in_the_connection_list_wins(self):
        rows = [
            # version, Connection fields, whether a second request is served
            (b"HTTP/1.0", [b"keep-alive, close"], False),
            (b"HTTP/1.0", [b"close, Keep-Alive"], False),
            (b"HTTP/1.0", [b"keep-alive", b"close"], False),
            (b"HTTP/1.0", [b"Keep-Alive, CLOSE"], False),
            (b"HTTP/1.1", [b"keep-alive, close"], False),
            (b"HTTP/1.1", [b"te, close"], False),
            (b"HTTP/1.0", [b"keep-alive"], True),
            (b"HTTP/1.1", [], True),
        ]
        console_lines = 1  # the start line
        for version, connection, kept in rows:
            with self.subTest(version=version, connection=connection):
                first = b"GET /pay " + version + b"\r\nHost: h\r\n"
                first += b"".join(b"Connection: " + value + b"\r\n" for value in connection)
                first += b"\r\n"
                second = b"GET /pay HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
                with harness.connect() as sock:
                    sock.sendall(first + second)
                    status, headers, _, _ = harness.read_response(sock)
                    self.assertEqual(status, 200)
                    options = ",".join(value for name, value in headers
                                       if name.lower() == "connection").lower()
                    following = harness.read_response(sock)
                if kept:
                    self.assertIsNotNone(following)
                    self.assertEqual(following[0], 200)
                    console_lines += 2
                else:
                    self.assertNotIn("keep-alive", options)
                    self.assertIsNone(following, "a request after close was answered")
                    console_lines += 1
        # Pay ran once for each request answered, and no more.
        harness.exchange(b"GET /pay HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        lines = self.service.stdout.wait_for_lines(console_lines + 1)
        self.assertEqual(len(lines), console_lines + 1)


class HostGrammar(harness.ServedTestCase):
    """Counts Pay's console lines from the start line on."""

    WAIT_FOR_START_LINE = True

    def test_only_valid_hosts_reach_a_handler(self):
        rows = [
            # request target, Host field, the host in nodifyurl or None for 400
            (b"/pay", b"shop.example", b"shop.example"),
            (b"/pay", b"SHOP.Example:888", b"SHOP.Example:888"),
            (b"/pay", b"127.0.0.1:888", b"127.0.0.1:888"),
            (b"/pay", b"[::1]:888", b"[::1]:888"),
            (b"/pay", b"[2001:db8::1]", b"[2001:db8::1]"),
            (b"/pay", b"a%20b", b"a%20b"),
            (b"/pay", b"", b""),
            (b"http://other:81/pay", b"shop.example", b"other:81"),
            (b"/pay", b"a b", None),
            (b"/pay", b"a/b", None),
            (b"/pay", b"\xe4\xb8\xad.example", None),
            (b"/pay", b"\xff", None),
            (b"/pay", b"a@b", None),
            (b"/pay", b"h:88x", None),
            (b"/pay", b"[::1", None),
            (b"/pay", b"a%zz", None),
            (b"http://\xe4\xb8\xad/pay", b"shop.example", None),
            (b"http://a%zz/pay", b"shop.example", None),
            (b"http://[::1/pay", b"shop.example", None),
            (b"http://other:8x/pay", b"shop.example", None),
            (b"http://other/pay", b"a b", None),
        ]
        console_lines = 1  # the start line
        for target, host, nodify_host in rows:
            with self.subTest(target=target, host=host):
                raw = (b"GET " + target + b" HTTP/1.1\r\nHost: " + host +
                       b"\r\nConnection: close\r\n\r\n")
                status, _, body, _ = harness.exchange(raw)
                if nodify_host is None:
                    self.assertEqual(status, 400)
                    continue
                self.assertEqual(status, 200)
                reply = json.loads(body)
                self.assertEqual(reply["data"]["nodifyurl"],
                                 "http://%s/nodify" % nodify_host.decode())
                console_lines += 1
        status, _, body, _ = harness.exchange(b"GET /pay HTTP/1.0\r\n\r\n")
        self.assertEqual(json.loads(body)["data"]["nodifyurl"], "http:///nodify")
        # No handler ran for a refused host.
        lines = self.service.stdout.wait_for_lines(console_lines + 1)
        self.assertEqual(len(lines), console_lines + 1)


if __name__ == "__main__":
    unittest.main()
