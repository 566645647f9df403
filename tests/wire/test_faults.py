"""Faults over the wire: running out of descriptors, clients that vanish at every stage, and
bodies of a gigabyte streamed into /pay. Each case is bounded in time and in connections."""
import os
import re
import resource
import socket
import struct
import sys
import threading
import time
import unittest

import harness

MIB = 1024 * 1024
GIB = 1024 * MIB
ACCEPT_ERROR = re.compile(
    r"^(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) http: Accept error: (.+); retrying in (\S+)$")


def built_with(*markers):
    """Whether the program links a runtime whose symbols include one of markers."""
    with open(harness.BIN, "rb") as f:
        program = f.read()
    return any(marker in program for marker in markers)


def sanitized_build():
    """A sanitizer's allocator holds freed memory back, so resident sizes say little there."""
    return built_with(b"__asan_init", b"__tsan_init")


def reset(sock):
    """Closes with a reset instead of a FIN, as a client that crashes or loses its link."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


def pay_request(close=True):
    return (b"GET /pay?money=1 HTTP/1.1\r\nHost: h\r\n" +
            (b"Connection: close\r\n" if close else b"") + b"\r\n")


def pauses_in_order(count):
    """The accept back-off: 5ms doubling, never above 1s."""
    pause, out = 5, []
    for _ in range(count):
        out.append("%dms" % pause if pause < 1000 else "1s")
        pause = min(pause * 2, 1000)
    return out


@unittest.skipIf(harness.EMULATED, "an emulator's sockets are not the program's descriptors")
class DescriptorExhaustion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # UndefinedBehaviorSanitizer opens a pipe to check memory before its vptr checks; out of
        # descriptors, it reports every virtual call as one on an invalid object.
        if built_with(b"__ubsan_handle_dynamic_type_cache_miss"):
            raise unittest.SkipTest("UndefinedBehaviorSanitizer needs descriptors of its own")

    def test_back_off_logged_existing_served_and_new_served_once_freed(self):
        # Room for what the server opens before serving (a few event descriptors per thread,
        # one thread per usable CPU), and little more.
        limit = 24 + 4 * len(os.sched_getaffinity(0))
        service = harness.Service(web=None)
        service.start(preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
        flood = []
        try:
            old = harness.connect()
            old.sendall(pay_request(close=False))
            self.assertEqual(harness.read_response(old)[0], 200)

            # More connections than descriptors: those past the limit wait in the backlog.
            for _ in range(3 * limit):
                flood.append(socket.create_connection(("127.0.0.1", harness.PORT), timeout=10))
            self.assertTrue(service.stderr.wait_for(
                lambda d: d.count(b"http: Accept error:") >= 5, timeout=20), service.stderr.text())

            lines = [line for line in service.stderr.lines() if "Accept error" in line]
            print("first back-off lines:\n  " + "\n  ".join(lines[:3]), file=sys.stderr)
            self.assertEqual([ACCEPT_ERROR.match(line).group(8) for line in lines[:5]],
                             pauses_in_order(5), lines)
            for line in lines:
                match = ACCEPT_ERROR.match(line)
                self.assertIsNotNone(match, line)
                self.assertRegex(match.group(7), "(?i)too many open files")

            # An accepted connection is still answered while accepting fails.
            old.sendall(pay_request(close=False))
            self.assertEqual(harness.read_response(old)[0], 200)

            for sock in flood:
                sock.close()
            flood.clear()
            # Once descriptors are free again, new connections are served (within the 1s pause).
            status, _, _ = harness.get("/pay?money=2")
            self.assertEqual(status, 200)
            old.sendall(pay_request(close=True))
            self.assertEqual(harness.read_response(old)[0], 200)
            old.close()
            self.assertIsNone(service.proc.poll())
        finally:
            for sock in flood:
                sock.close()
            service.stop()


class VanishingClients(harness.ServedTestCase):
    """Clients that go away mid-request, mid-body and mid-download, by FIN or by reset. The
    process lives on and every connection's descriptor is released."""

    BIG = 32 * MIB

    @classmethod
    def make_service(cls):
        return harness.Service(web={"main.html": "<p>home</p>", "image/big.bin": b"\x5a" * cls.BIG})

    def settle(self, baseline):
        pid = self.service.proc.pid
        if not harness.EMULATED:  # under an emulator the sockets belong to another process
            settled = harness.wait_until(lambda: harness.descriptor_count(pid) <= baseline, timeout=20)
            self.assertTrue(settled,
                            "descriptors: %d, baseline %d" % (harness.descriptor_count(pid), baseline))
        time.sleep(0.2)
        self.assertIsNone(self.service.proc.poll(), "ended with %s: %s%s" % (
            self.service.proc.returncode, self.service.stdout.text(), self.service.stderr.text()))
        self.assertEqual(harness.get("/pay?money=after")[0], 200)

    def baseline(self):
        self.assertEqual(harness.get("/pay")[0], 200)
        pid = self.service.proc.pid
        harness.wait_until(lambda: False, 0.6)  # let closed connections finish their drain
        return harness.descriptor_count(pid)

    def run_clients(self, client, count=40):
        errors = []

        def guarded(i):
            try:
                client(i)
            except OSError:
                pass  # the server may reset first; that is fine
            except Exception as error:  # noqa: BLE001
                errors.append(error)

        threads = [threading.Thread(target=guarded, args=(i,)) for i in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
        self.assertEqual(errors, [])

    def test_mid_request_head(self):
        baseline = self.baseline()

        def client(i):
            sock = socket.create_connection(("127.0.0.1", harness.PORT), timeout=10)
            sock.sendall(b"GET /pay?money=%d HTTP/1.1\r\nHost: h\r\nX-Long: " % i + b"v" * 5000)
            time.sleep(0.05)
            (reset if i % 2 else socket.socket.close)(sock)

        self.run_clients(client)
        self.settle(baseline)

    def test_mid_body(self):
        baseline = self.baseline()
        bodies = [
            (b"application/x-www-form-urlencoded", b"money=1&pad=" + b"x" * 200000),
            (b"multipart/form-data; boundary=b",
             b'--b\r\nContent-Disposition: form-data; name="f"; filename="x"\r\n\r\n' +
             b"y" * 200000),
        ]

        def client(i):
            content_type, body = bodies[i % 2]
            sock = socket.create_connection(("127.0.0.1", harness.PORT), timeout=10)
            sock.sendall(b"POST /pay HTTP/1.1\r\nHost: h\r\nContent-Type: " + content_type +
                         b"\r\nContent-Length: 10000000\r\n\r\n" + body)
            time.sleep(0.05)
            (reset if (i // 2) % 2 else socket.socket.close)(sock)

        self.run_clients(client)
        self.settle(baseline)

    def test_mid_download(self):
        status, headers, _ = harness.get("/image/big.bin", method="HEAD")
        self.assertEqual((status, headers.get("content-length")), (200, str(self.BIG)))
        baseline = self.baseline()

        def client(i):
            sock = socket.create_connection(("127.0.0.1", harness.PORT), timeout=10)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
            sock.sendall(b"GET /image/big.bin HTTP/1.1\r\nHost: h\r\n\r\n" +
                         (b"GET /image/big.bin HTTP/1.1\r\nHost: h\r\n\r\n" if i % 3 == 0 else b""))
            got = 0
            while got < (i % 40 + 1) * 100000:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                got += len(chunk)
            (reset if i % 2 else socket.socket.close)(sock)

        # Many, and three times, so that some reset lands while sendfile is inside a call that
        # has already sent part of its bytes: it then raises SIGPIPE yet reports success.
        for _ in range(3):
            self.run_clients(client, count=120)
            self.settle(baseline)

    def test_after_expect_continue_and_on_idle_keep_alive(self):
        baseline = self.baseline()

        def client(i):
            sock = socket.create_connection(("127.0.0.1", harness.PORT), timeout=10)
            if i % 2:
                sock.sendall(b"POST /pay HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                             b"Content-Type: application/x-www-form-urlencoded\r\n"
                             b"Content-Length: 1000\r\n\r\n")
                sock.recv(100)
            else:
                sock.sendall(pay_request(close=False))
                harness.read_response(harness.Connection(sock))
            (reset if (i // 2) % 2 else socket.socket.close)(sock)

        self.run_clients(client)
        self.settle(baseline)


@unittest.skipIf(harness.EMULATED, "memory figures and gigabyte streams under an emulator")
class LargeBodies(harness.ServedTestCase):
    """A gigabyte streams into /pay while the resident size stays flat."""

    SERVICE = dict(web=None)
    WAIT_FOR_START_LINE = True

    @classmethod
    def setUpClass(cls):
        cls.sanitized = sanitized_build()
        super().setUpClass()

    def assertFlat(self, growth, limit):
        if not self.sanitized:
            self.assertLess(growth, limit)

    def stream(self, content_type, pieces, total, query=b"paytype=t"):
        """Sends total bytes of body; returns the reply and the peak growth of VmRSS."""
        self.assertEqual(harness.get("/pay")[0], 200)

        def send():
            with harness.connect(timeout=120) as sock:
                sock.sendall(b"POST /pay?" + query + b" HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                             b"Content-Type: " + content_type +
                             b"\r\nContent-Length: %d\r\n\r\n" % total)
                self.assertEqual(harness.send_pieces(sock, pieces), total)
                return harness.read_response(sock)

        result, growth = harness.with_peak_resident_growth(self.service.proc.pid, send)
        print("%s: VmRSS grew by at most %.1f MiB while %d bytes streamed in" % (
            self.id(), growth / MIB, total), file=sys.stderr)
        return result, growth

    def test_gigabyte_urlencoded_body(self):
        head = b"money=9&pad="
        block = b"x" * MIB

        def pieces():
            yield head
            left = GIB - len(head)
            while left > 0:
                yield block[:left]
                left -= len(block)

        result, growth = self.stream(b"application/x-www-form-urlencoded", pieces(), GIB)
        self.assertEqual(result[0], 200)
        self.assertIn(b'"money":""', result[2])  # over 10 MB: the body gives no values
        self.assertFlat(growth, 64 * MIB)

    def test_gigabyte_multipart_body_with_file_parts(self):
        boundary = b"gigabyte-boundary"
        value = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="money"\r\n\r\n'
                 b"7.77\r\n")
        files = 8
        file_size = GIB // files - 200
        tail = b"--" + boundary + b"--\r\n"
        # File content with near-miss delimiters, so the parser has to look at every line.
        line = b"\r\n--" + boundary[:-1] + b"X\r\n" + b"z" * 4000
        block = line * (MIB // len(line))

        def file_part(n):
            yield (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="f%d"; '
                   b'filename="f%d.bin"\r\nContent-Type: application/octet-stream\r\n\r\n' % (n, n))
            left = file_size
            while left > 0:
                piece = block[:left]
                yield piece
                left -= len(piece)
            yield b"\r\n"

        def pieces():
            yield value
            for n in range(files):
                yield from file_part(n)
            yield tail

        total = sum(len(piece) for piece in pieces())
        self.assertGreaterEqual(total, GIB - 4096)
        result, growth = self.stream(b"multipart/form-data; boundary=" + boundary, pieces(), total)
        self.assertEqual(result[0], 200)
        self.assertIn(b'"money":"7.77"', result[2])
        self.assertFlat(growth, 64 * MIB)

    def test_gigabyte_of_plain_multipart_values(self):
        boundary = b"b"
        value = b"v" * (MIB - 100)
        part = (b"--b\r\nContent-Disposition: form-data; name=\"money\"\r\n\r\n" + value + b"\r\n")
        count = GIB // len(part)

        def pieces():
            for _ in range(count):
                yield part
            yield b"--b--\r\n"

        total = count * len(part) + 7
        result, growth = self.stream(b"multipart/form-data; boundary=" + boundary, pieces(), total)
        self.assertEqual(result[0], 200)
        self.assertIn(b'"money":""', result[2])  # beyond 42 MB of values: none are kept
        self.assertFlat(growth, 128 * MIB)


if __name__ == "__main__":
    unittest.main()
