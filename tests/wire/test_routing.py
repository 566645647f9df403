"""Routing rules over the wire: redirects, refused requests, persistent connections."""
import socket
import unittest

import harness


def moved_body(location):
    return ('<a href="%s">Moved Permanently</a>.\n\n' % location).encode()


class Routing(harness.ServedTestCase):

    def test_redirects(self):
        cases = [
            # method, target, Location, GET body expected
            ("GET", "/css", "/css/"),
            ("GET", "/js", "/js/"),
            ("GET", "/image", "/image/"),
            ("GET", "/css?x=1", "/css/"),  # the subtree redirect drops the query
            ("GET", "/a/../pay", "/pay"),
            ("GET", "/./pay?money=1", "/pay?money=1"),  # cleaning keeps the query
            ("GET", "//pay", "/pay"),
            ("GET", "/css/./site.css", "/css/site.css"),
            ("GET", "/x/", None),  # clean already: served by the home page
            ("GET", "/js/../css", "/css/"),
            ("GET", "/a%2f..%2fpay", "/pay"),  # cleaned after decoding
            ("GET", "/a b/../x", None),
            ("GET", "/%e4%b8%ad/..//%3Cp%3E", "/%3Cp%3E"),
            ("POST", "/css", "/css/"),
            ("HEAD", "/css", "/css/"),
        ]
        for method, target, location in cases:
            with self.subTest(method=method, target=target):
                raw = ("%s %s HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n" % (method, target))
                status, headers, body, _ = harness.exchange(raw.encode(), head_only=method == "HEAD")
                headers = dict((k.lower(), v) for k, v in headers)
                if location is None:
                    self.assertNotEqual(status, 301)
                    continue
                self.assertEqual(status, 301)
                self.assertEqual(headers["location"], location)
                if method == "GET":
                    self.assertEqual(body, moved_body(location))
                    self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                else:
                    self.assertEqual(body, b"")

    def test_connect_is_not_cleaned(self):
        raw = b"CONNECT /a/../pay HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"
        status, headers, _, _ = harness.exchange(raw)
        self.assertNotEqual(status, 301)

    def test_paths_outside_the_table_reach_the_home_page_case_sensitively(self):
        for path in ["/pay/", "/payment", "/CSS/x", "/favicon.ico", "/PAY"]:
            with self.subTest(path=path):
                status, headers, _ = harness.get(path)
                self.assertEqual(status, 200)

    def test_asterisk_target(self):
        status, headers, body, _ = harness.exchange(b"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual((status, body), (200, b""))
        self.assertIn(("Content-Length", "0"), headers)
        status, headers, body, _ = harness.exchange(b"GET * HTTP/1.1\r\nHost: h\r\n\r\n")
        self.assertEqual(status, 400)

    def test_refused_requests_get_400_and_close(self):
        cases = [
            b"GET /pay HTTP/1.1\r\n\r\n",  # HTTP/1.1 without Host
            b"GET /pay HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
            b"GET /pay%zz HTTP/1.1\r\nHost: h\r\n\r\n",
            b"GARBAGE\r\n\r\n",
            b"GET /pay HTTP/1.1\r\nHost: h\r\nBad Header\r\n\r\n",
            b"GET /pay HTTP/1.1\r\nHost: h\r\nX: " + b"a" * (2 * 1024 * 1024) + b"\r\n\r\n",
            b"GET pay HTTP/1.1\r\nHost: h\r\n\r\n",
        ]
        for raw in cases:
            with self.subTest(raw=raw[:60]):
                with harness.connect() as sock:
                    try:
                        sock.sendall(raw)
                    except (BrokenPipeError, ConnectionResetError):
                        pass
                    result = harness.read_response(sock)
                    self.assertIsNotNone(result)
                    self.assertEqual(result[0], 400)
                    self.assertTrue(harness.closed_without_response(sock))
        # and the service still answers
        self.assertEqual(harness.get("/pay")[0], 200)

    def test_http10_without_host_is_served(self):
        status, _, body, _ = harness.exchange(b"GET /pay HTTP/1.0\r\n\r\n")
        self.assertEqual(status, 200)
        self.assertIn(b'"nodifyurl":"http:///nodify"', body)

    def test_persistent_connections_and_pipelining(self):
        with harness.connect() as sock:
            sock.sendall(b"GET /pay HTTP/1.1\r\nHost: h\r\n\r\n" * 3)
            for _ in range(3):
                status, headers, _, _ = harness.read_response(sock)
                self.assertEqual(status, 200)
                self.assertNotIn(("Connection", "close"), headers)
            sock.sendall(b"GET /pay HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
            status, headers, _, _ = harness.read_response(sock)
            self.assertIn(("Connection", "close"), headers)
            self.assertTrue(harness.closed_without_response(sock))

    def test_http10_keep_alive(self):
        with harness.connect() as sock:
            sock.sendall(b"GET /pay HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            status, headers, _, raw_head = harness.read_response(sock)
            self.assertTrue(raw_head.startswith(b"HTTP/1.0 200 OK\r\n"))
            self.assertIn(("Connection", "keep-alive"), headers)
            sock.sendall(b"GET /pay HTTP/1.0\r\n\r\n")
            status, headers, _, _ = harness.read_response(sock)
            self.assertEqual(status, 200)
            self.assertTrue(harness.closed_without_response(sock))

    def test_chunked_request_body(self):
        body = b"money=12&paytype=wx"
        raw = (b"POST /pay HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n" +
               b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body))
        status, _, reply, _ = harness.exchange(raw)
        self.assertEqual(status, 200)
        self.assertIn(b'"money":"12"', reply)
        self.assertIn(b'"paytype":"wx"', reply)

    def test_head_has_length_but_no_body(self):
        with harness.connect() as sock:
            sock.sendall(b"HEAD /pay HTTP/1.1\r\nHost: h\r\n\r\nGET /pay HTTP/1.1\r\nHost: h\r\n\r\n")
            status, headers, body, _ = harness.read_response(sock, head_only=True)
            self.assertEqual(status, 200)
            length = dict(headers)["Content-Length"]
            self.assertGreater(int(length), 0)
            status, headers, body, _ = harness.read_response(sock)
            self.assertEqual(status, 200)
            self.assertEqual(len(body), int(dict(headers)["Content-Length"]))


if __name__ == "__main__":
    unittest.main()
