"""Hostile clients that would have the server hold memory without end: chunk lines and trailer
sections that never end, range sets that multiply a file, bursts of large requests. Each is
answered, or closed, within bounds on what the server holds (VmRSS, read from /proc)."""
import os
import socket
import sys
import threading
import time
import unittest

import harness
from test_faults import sanitized_build

MIB = 1024 * 1024
CHUNKED_HEAD = (b"POST /returnpage HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n")


class Bounded(harness.ServedTestCase):
    @classmethod
    def setUpClass(cls):
        # Memory figures mean nothing under a sanitizer's allocator or an emulator.
        cls.measured = not sanitized_build() and not harness.EMULATED
        super().setUpClass()

    def assertHeldBelow(self, growth, limit, what):
        print("%s: %s, VmRSS %+.1f MiB" % (self.id(), what, growth / MIB), file=sys.stderr)
        if self.measured:
            self.assertLess(growth, limit, what)


class ChunkedFraming(Bounded):
    SERVICE = dict(web=None)

    def stream(self, start, filler, total):
        """Sends start, then filler repeated up to total bytes or until the server stops reading;
        returns the reply (or None) and the resident growth while the connection is open."""
        pid = self.service.proc.pid
        baseline = harness.resident_bytes(pid)
        block = filler * (MIB // len(filler))
        with harness.connect(timeout=30) as sock:
            try:
                sock.sendall(CHUNKED_HEAD + start)
                sent = 0
                while sent < total:
                    sock.sendall(block)
                    sent += len(block)
            except (BrokenPipeError, ConnectionResetError):
                pass
            growth = harness.resident_bytes(pid) - baseline
            try:
                reply = harness.read_response(sock)
            except (ConnectionResetError, socket.timeout):
                reply = None
        return reply, growth

    def test_lines_that_never_end_are_refused_in_bounded_memory(self):
        cases = [
            # name, bytes after the head, filler sent on and on
            ("a chunk extension without a line end", b"1;", b"x"),
            ("an unclosed quoted extension", b"1;a=\"", b"x"),
            ("endless leading zeros", b"", b"0"),
            ("a size line of hex digits", b"1", b"f"),
            ("a trailer field without a line end", b"0\r\nX-T: ", b"y"),
            ("trailer fields without end", b"0\r\n", b"X-T: y\r\n"),
            ("chunk data, then an endless extension", b"3\r\nabc\r\n4;", b"z"),
        ]
        for name, start, filler in cases:
            with self.subTest(name):
                reply, growth = self.stream(start, filler, 64 * MIB)
                self.assertIsNotNone(reply, "closed without an answer")
                status, headers, _, _ = reply
                self.assertEqual(status, 400)
                self.assertIn(("Connection", "close"), headers)
                self.assertHeldBelow(growth, 16 * MIB, name)
                self.assertEqual(harness.get("/returnpage?orderid=1")[0], 200)


class Ranges(Bounded):
    FILE_SIZE = MIB
    SERVICE = dict(web={"main.html": "<p>home</p>", "image/big.bin": os.urandom(MIB)})

    def request(self, ranges):
        return (b"GET /image/big.bin HTTP/1.1\r\nHost: h\r\nRange: bytes=" + ranges +
                b"\r\nConnection: close\r\n\r\n")

    def test_a_set_of_many_ranges_gets_the_whole_file(self):
        raw = self.request(b",".join([b"0-0"] * 260000))
        status, headers, body, _ = harness.exchange(raw, timeout=30)
        self.assertEqual(status, 200)
        self.assertEqual(len(body), self.FILE_SIZE)
        self.assertNotIn("Content-Range", dict(headers))

    def test_clients_that_do_not_read_many_ranges_cost_little(self):
        pid = self.service.proc.pid
        self.assertEqual(harness.get("/image/big.bin")[0], 200)
        baseline = harness.resident_bytes(pid)
        clients = []
        try:
            for _ in range(4):
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect(("127.0.0.1", harness.PORT))
                sock.sendall(self.request(b",".join([b"0-0"] * 260000)))
                clients.append(sock)
            time.sleep(1.0)  # each request read, each reply begun
            growth = harness.resident_bytes(pid) - baseline
        finally:
            for sock in clients:
                sock.close()
        self.assertHeldBelow(growth, 32 * MIB, "four clients not reading")

    def test_overlapping_ranges_are_merged(self):
        raw = self.request(b"0-99,50-149,150-199")
        status, headers, body, _ = harness.exchange(raw)
        self.assertEqual(status, 206)
        self.assertEqual(dict(headers)["Content-Range"], "bytes 0-199/%d" % self.FILE_SIZE)
        self.assertEqual(len(body), 200)


class Bursts(Bounded):
    SERVICE = dict(web=None)

    def test_memory_is_given_back_after_a_burst_of_large_targets(self):
        pid = self.service.proc.pid
        self.assertEqual(harness.get("/returnpage?orderid=1")[0], 200)
        baseline = harness.resident_bytes(pid)
        raw = (b"GET /returnpage?orderid=" + b"a" * 900000 +
               b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")
        statuses = []

        def client():
            with harness.connect(timeout=60) as sock:
                sock.sendall(raw)
                statuses.append(harness.read_response(sock)[0])

        threads = [threading.Thread(target=client) for _ in range(200)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(statuses, [200] * 200)
        time.sleep(0.5)
        self.assertHeldBelow(harness.resident_bytes(pid) - baseline, 128 * MIB,
                             "after 200 requests with 900 KB targets")


if __name__ == "__main__":
    unittest.main()
