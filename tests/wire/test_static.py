"""The asset routes over the wire: files, ranges, conditional requests, listings, large files."""
import hashlib
import os
import shutil
import socket
import subprocess
import time
import unittest

import harness

MODIFIED = 1700000000
MODIFIED_TEXT = "Tue, 14 Nov 2023 22:13:20 GMT"
SITE_CSS = b"body { color: #333; }\n"
BIG_SIZE = 20 * 1024 * 1024


def big_content():
    block = hashlib.sha256(b"paydesk").digest() * 2048  # 64 KiB that do not repeat within
    data = bytearray()
    counter = 0
    while len(data) < BIG_SIZE:
        data += bytes([counter & 0xFF]) + block[1:]
        counter += 1
    return bytes(data[:BIG_SIZE])


BIG = big_content()

TREE = {
    "css/site.css": SITE_CSS,
    "css/sub/index.html": "<!DOCTYPE html><title>sub</title>\n",
    "js/app.js": "alert(1);\n",
    "js/plain": "  <html><p>no extension</p>",
    "image/logo.png": b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR",
    "image/big.bin": BIG,
    "image/list/a b.txt": "x",
    "image/list/x&y.txt": "x",
    "image/list/dir": None,
    "image/list/Zed": "x",
}


def request(method, target, headers=(), version="HTTP/1.1"):
    lines = ["%s %s %s" % (method, target, version), "Host: 127.0.0.1:888"]
    lines += ["%s: %s" % pair for pair in headers]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")


def header_map(header_list):
    return {name.lower(): value for name, value in header_list}


def service_with_dated_tree():
    """The TREE site, every file and folder last modified at MODIFIED."""
    service = harness.Service(web=TREE)
    for root, dirs, files in os.walk(os.path.join(service.work_dir, "web")):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (MODIFIED, MODIFIED))
    return service


class StaticFiles(harness.ServedTestCase):
    @classmethod
    def make_service(cls):
        service = service_with_dated_tree()
        cls.web = os.path.join(service.work_dir, "web")
        return service

    def exchange(self, method, target, headers=()):
        with harness.connect() as sock:
            sock.sendall(request(method, target, list(headers) + [("Connection", "close")]))
            status, header_list, body, _ = harness.read_response(sock, head_only=method == "HEAD")
            return status, header_map(header_list), body

    def test_file_with_its_validator(self):
        status, headers, body = self.exchange("GET", "/css/site.css")
        self.assertEqual(status, 200)
        self.assertEqual(body, SITE_CSS)
        self.assertEqual(headers["content-type"], "text/css; charset=utf-8")
        self.assertEqual(headers["content-length"], str(len(SITE_CSS)))
        self.assertEqual(headers["last-modified"], MODIFIED_TEXT)
        self.assertEqual(headers["accept-ranges"], "bytes")
        self.assertNotIn("etag", headers)

    def test_types(self):
        cases = [
            ("/image/logo.png", "image/png"),
            ("/js/plain", "text/html; charset=utf-8"),  # sniffed
            ("/css/sub/", "text/html; charset=utf-8"),  # the index file
        ]
        for target, content_type in cases:
            with self.subTest(target=target):
                status, headers, _ = self.exchange("GET", target)
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], content_type)

    def test_not_modified(self):
        for name, value in [("If-Modified-Since", MODIFIED_TEXT), ("If-None-Match", "*")]:
            with self.subTest(header=name):
                with harness.connect() as sock:
                    sock.sendall(request("GET", "/css/site.css", [(name, value)]))
                    status, header_list, body, head = harness.read_response(sock)
                    headers = header_map(header_list)
                    self.assertEqual(status, 304)
                    self.assertEqual(body, b"")
                    self.assertEqual(headers["last-modified"], MODIFIED_TEXT)
                    for absent in ("content-type", "content-length", "accept-ranges"):
                        self.assertNotIn(absent, headers)
                    # No body followed: the connection carries the next request cleanly.
                    sock.sendall(request("GET", "/css/site.css"))
                    status, _, body, _ = harness.read_response(sock)
                    self.assertEqual((status, body), (200, SITE_CSS))

    def test_precondition_failed(self):
        status, headers, body = self.exchange("GET", "/css/site.css", [("If-Match", '"v1"')])
        self.assertEqual(status, 412)
        self.assertNotIn("last-modified", headers)

    def test_ranges(self):
        status, headers, body = self.exchange("GET", "/css/site.css", [("Range", "bytes=0-3")])
        self.assertEqual((status, body), (206, b"body"))
        self.assertEqual(headers["content-range"], "bytes 0-3/22")
        self.assertEqual(headers["content-length"], "4")

        status, headers, body = self.exchange("GET", "/css/site.css", [("Range", "bytes=99-")])
        self.assertEqual(status, 416)
        self.assertEqual(headers["content-range"], "bytes */22")
        self.assertNotIn("last-modified", headers)

        status, headers, body = self.exchange("GET", "/css/site.css", [("Range", "bytes=0-1,-2")])
        self.assertEqual(status, 206)
        boundary = headers["content-type"].split("boundary=")[1]
        expected = (
            "--{b}\r\nContent-Range: bytes 0-1/22\r\nContent-Type: text/css; charset=utf-8\r\n\r\n"
            "bo\r\n--{b}\r\nContent-Range: bytes 20-21/22\r\nContent-Type: text/css; charset=utf-8"
            "\r\n\r\n}}\n\r\n--{b}--\r\n").format(b=boundary).encode()
        self.assertEqual(body, expected)
        self.assertEqual(headers["content-length"], str(len(expected)))

    def test_directory_listing(self):
        status, headers, body = self.exchange("GET", "/image/list/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertEqual(headers["last-modified"], MODIFIED_TEXT)
        self.assertEqual(body, b'<pre>\n<a href="Zed">Zed</a>\n<a href="a%20b.txt">a b.txt</a>\n'
                               b'<a href="dir/">dir/</a>\n<a href="x&amp;y.txt">x&amp;y.txt</a>\n'
                               b'</pre>\n')

    def test_redirects_and_errors(self):
        status, headers, body = self.exchange("GET", "/image/list/dir?a=1")
        self.assertEqual((status, headers["location"], body), (301, "dir/?a=1", b""))
        status, headers, body = self.exchange("GET", "/css/site.css/")
        self.assertEqual((status, headers["location"]), (301, "../site.css"))
        status, headers, body = self.exchange("GET", "/css/sub/index.html")
        self.assertEqual((status, headers["location"]), (301, "./"))
        status, headers, body = self.exchange("GET", "/css/nothing.css")
        self.assertEqual((status, body), (404, b"404 page not found\n"))
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        status, headers, body = self.exchange("GET", "/css/a%5Cb")
        self.assertEqual((status, body), (500, b"500 Internal Server Error\n"))

    def test_large_file_streams_whole_and_keeps_the_connection(self):
        with harness.connect(timeout=60) as sock:
            sock.sendall(request("GET", "/image/big.bin"))
            status, headers, body, _ = harness.read_response(sock)
            self.assertEqual(status, 200)
            self.assertEqual(headers and header_map(headers)["content-length"], str(BIG_SIZE))
            self.assertTrue(body == BIG, "the body differs from the file")
            sock.sendall(request("HEAD", "/image/big.bin"))
            status, headers, body, _ = harness.read_response(sock, head_only=True)
            self.assertEqual((status, header_map(headers)["content-length"]), (200, str(BIG_SIZE)))
            sock.sendall(request("GET", "/image/big.bin", [("Range", "bytes=10000000-10000099")]))
            status, headers, body, _ = harness.read_response(sock)
            self.assertEqual(status, 206)
            self.assertTrue(body == BIG[10000000:10000100])

    def test_file_that_shrinks_while_sent_closes_the_connection(self):
        path = os.path.join(self.web, "image", "shrinking.bin")
        with open(path, "wb") as f:
            f.write(BIG)
        try:
            with harness.connect(timeout=30) as sock:
                sock.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
                sock.sendall(request("GET", "/image/shrinking.bin"))
                # Read the head and a little, then let the server stall on a full socket.
                data = b""
                while b"\r\n\r\n" not in data:
                    data += sock.recv(65536)
                self.assertIn(b"Content-Length: %d\r\n" % BIG_SIZE, data)
                time.sleep(0.5)
                os.truncate(path, 1024 * 1024)
                received = len(data.split(b"\r\n\r\n", 1)[1])
                while True:
                    chunk = sock.recv(1 << 20)
                    if not chunk:
                        break
                    received += len(chunk)
                self.assertLess(received, BIG_SIZE)  # closed early, not padded or hung
            status, _, body = self.exchange("GET", "/css/site.css")
            self.assertEqual((status, body), (200, SITE_CSS))
        finally:
            os.remove(path)


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class WithCurl(harness.ServedTestCase):
    @classmethod
    def make_service(cls):
        return service_with_dated_tree()

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = os.path.join(cls.service.tmp, "download")

    def curl(self, *args):
        if os.path.exists(self.out):
            os.remove(self.out)  # curl writes nothing for an empty body
        result = subprocess.run(
            ["curl", "-s", "-o", self.out, "-w", "%{http_code}"] + list(args),
            capture_output=True, timeout=120, check=False)
        body = b""
        if os.path.exists(self.out):
            with open(self.out, "rb") as f:
                body = f.read()
        return int(result.stdout or b"0"), body

    def test_download_range_and_revalidation(self):
        url = "http://127.0.0.1:888/image/big.bin"
        code, body = self.curl(url)
        self.assertEqual(code, 200)
        self.assertTrue(body == BIG, "the download differs from the file")
        code, body = self.curl("-r", "1048576-2097151", url)
        self.assertEqual(code, 206)
        self.assertTrue(body == BIG[1048576:2097152])
        # -z with a date sends If-Modified-Since; the copy is current.
        code, body = self.curl("-z", MODIFIED_TEXT, "http://127.0.0.1:888/css/site.css")
        self.assertEqual((code, body), (304, b""))
        # Resuming a partial download: Range from where it stopped, with If-Range.
        code, body = self.curl("-r", "10-", "-H", "If-Range: " + MODIFIED_TEXT,
                               "http://127.0.0.1:888/css/site.css")
        self.assertEqual((code, body), (206, SITE_CSS[10:]))


if __name__ == "__main__":
    unittest.main()
