"""What one client can make the service hold or delay: the memory of a form of millions of tiny
pairs, an allocation that fails, a heavy request beside a light one, console lines at the moment
the process is ended, and the descriptors it may open."""
import os
import re
import resource
import signal
import socket
import sys
import threading
import unittest

import harness

MIB = 1024 * 1024
TINY_PAIRS = b"a&" * (5 * MIB)  # 10 MiB of URL-encoded body, five million pairs
SIGNATURE = re.compile(rb"^[0-9a-f]{32}$")
OK_LINE = "成功校验通知到账".encode("utf-8")
PANIC = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:(\d+): "
                   r"std::bad_alloc$")


def sanitized_build():
    with open(harness.BIN, "rb") as f:
        program = f.read()
    return b"__asan_init" in program or b"__tsan_init" in program


def form_post(path, body, close=True):
    return (b"POST " + path + b" HTTP/1.1\r\nHost: h\r\n" +
            (b"Connection: close\r\n" if close else b"") +
            b"Content-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body) + body)


def virtual_bytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize")


def unread_bytes(local_port, remote_port):
    """What the connection's receive queue holds, from the namespace's /proc/net/tcp tables."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, remote, queues = fields[1], fields[2], fields[4]
                if (int(local.rsplit(":", 1)[1], 16) == local_port and
                        int(remote.rsplit(":", 1)[1], 16) == remote_port):
                    return int(queues.split(":")[1], 16)
    return 0


@unittest.skipIf(harness.EMULATED, "resident sizes and limits are the emulator's")
class FormMemory(harness.ServedTestCase):
    # One arena for all threads: a thread's own arena reserves its address space in advance, and
    # an address-space cap would not reach what it hands out.
    SERVICE = dict(web=None, env={"MALLOC_ARENA_MAX": "1"})
    WAIT_FOR_START_LINE = True

    def test_ten_mebibytes_of_tiny_pairs_cost_tens_of_mebibytes(self):
        if sanitized_build():
            self.skipTest("a sanitizer's allocator holds freed memory back")
        self.assertEqual(harness.get("/pay")[0], 200)
        for _ in range(2):  # the second finds what the first left for reuse
            result, growth = harness.with_peak_resident_growth(
                self.service.proc.pid, lambda: harness.exchange(form_post(b"/pay", TINY_PAIRS)))
            print("%s: VmRSS grew by at most %.1f MiB" % (self.id(), growth / MIB),
                  file=sys.stderr)
            self.assertEqual(result[0], 200)
            self.assertLess(growth, 160 * MIB)

    def test_allocation_failure_in_a_handler_is_logged_and_closes(self):
        if sanitized_build():
            self.skipTest("a sanitizer reserves address space of its own")
        pid = self.service.proc.pid
        self.assertEqual(harness.get("/pay")[0], 200)
        before_err = len(self.service.stderr.data)
        closed_ports = []
        resource.prlimit(pid, resource.RLIMIT_AS, (virtual_bytes(pid) + MIB, resource.RLIM_INFINITY))
        try:
            for body in (TINY_PAIRS, b"money=" + b"9" * (10 * MIB - 6)):
                with harness.connect(timeout=60) as sock:
                    port = sock.sock.getsockname()[1]
                    sock.sendall(form_post(b"/pay", body))
                    if harness.closed_without_response(sock, timeout=60):
                        closed_ports.append(port)
        finally:
            resource.prlimit(pid, resource.RLIMIT_AS,
                             (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.assertTrue(closed_ports, "nothing ran out of memory: the test proves nothing")
        self.service.stderr.wait_for(
            lambda d: d[before_err:].count(b"std::bad_alloc") >= len(closed_ports))
        logged = [PANIC.match(line) for line in
                  self.service.stderr.data[before_err:].decode("utf-8").splitlines()]
        self.assertEqual(sorted(int(m.group(1)) for m in logged if m), sorted(closed_ports))
        self.assertEqual(harness.get("/pay")[0], 200)  # and the service goes on


@unittest.skipIf(harness.EMULATED, "one CPU and /proc/net are the emulator's")
class Fairness(unittest.TestCase):
    """On one CPU, a fresh request on a new connection, sent as a heavy one's work begins, is
    answered before the heavy one's reply begins."""

    # A page of many actions, large enough that rendering it takes long.
    LARGE_PAGE = b'<p title="{{"a<b"}}">{{"c&d"}}</p>\n' * (8 * MIB // 36)
    LISTED_ENTRIES = 100000

    def finishing_order(self, heavy_request, web=None, prepare=None):
        cpu = min(os.sched_getaffinity(0))
        service = harness.Service(web=web)
        if prepare is not None:
            prepare(os.path.join(service.work_dir, "web"))
        with service.start(preexec_fn=lambda: os.sched_setaffinity(0, {cpu})):
            service.stdout.wait_for_lines(1)
            finished = []
            lock = threading.Lock()
            with harness.connect(timeout=60) as heavy:
                heavy.sendall(heavy_request[:-1])
                # Every byte but the last is in: the work begins with the last.
                self.assertTrue(harness.wait_until(
                    lambda: unread_bytes(harness.PORT, heavy.sock.getsockname()[1]) == 0, 30))

                def read_heavy():
                    # Its head leaves once its work is done; a long body may still be on its way
                    # when the fresh reply is in, and proves nothing.
                    status = harness.read_response(heavy, head_only=True)[0]
                    with lock:
                        finished.append(("heavy", status))
                    while heavy.recv(65536):
                        pass

                reader = threading.Thread(target=read_heavy)
                reader.start()
                heavy.sendall(heavy_request[-1:])
                status, _, body = harness.get("/returnpage?orderid=fresh")
                with lock:
                    finished.append(("fresh", status))
                reader.join(60)
            return finished

    def test_fresh_request_finishes_before_a_large_form(self):
        self.assertEqual(self.finishing_order(form_post(b"/pay", TINY_PAIRS)),
                         [("fresh", 200), ("heavy", 200)])

    def test_fresh_request_finishes_before_a_large_page(self):
        order = self.finishing_order(b"GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                                     web={"main.html": self.LARGE_PAGE})
        self.assertEqual(order, [("fresh", 200), ("heavy", 200)])

    def test_fresh_request_finishes_before_a_long_listing(self):
        def many_entries(web):
            listed = os.path.join(web, "css", "many")
            os.makedirs(listed)
            for i in range(self.LISTED_ENTRIES):
                open(os.path.join(listed, "entry-%06d.css" % i), "wb").close()

        order = self.finishing_order(
            b"GET /css/many/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
            prepare=many_entries)
        self.assertEqual(order, [("fresh", 200), ("heavy", 200)])


@unittest.skipIf(harness.EMULATED, "signals reach the emulator, not the program")
class ConsoleLinesAtTermination(unittest.TestCase):
    """SIGTERM as soon as the reply is read: the reply's console line is already out."""

    RUNS = 30

    def end_right_after(self, request, expected_line):
        lost = 0
        for _ in range(self.RUNS):
            with harness.Service(web=None) as service:
                service.stdout.wait_for_lines(1)
                status = harness.exchange(request)[0]
                service.proc.send_signal(signal.SIGTERM)
                self.assertEqual(service.wait_exit(), -signal.SIGTERM)
                self.assertEqual(status, 200)
                lines = service.stdout.data.split(b"\n")
                if not any(expected_line(line) for line in lines[1:]):
                    lost += 1
        self.assertEqual(lost, 0, "%d of %d runs lost the line" % (lost, self.RUNS))

    def test_pay_signature_line(self):
        self.end_right_after(b"GET /pay?money=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                             SIGNATURE.match)

    def test_notification_verdict(self):
        import test_notify
        query = test_notify.encode(test_notify.notification()).decode()
        self.end_right_after(test_notify.request("GET", "/nodify?" + query),
                             lambda line: line == OK_LINE)

    def test_sigint_ends_as_before(self):
        with harness.Service(web=None) as service:
            service.stdout.wait_for_lines(1)
            service.proc.send_signal(signal.SIGINT)
            self.assertEqual(service.wait_exit(), -signal.SIGINT)


@unittest.skipIf(harness.EMULATED, "Windows has no descriptor limit to raise")
class DescriptorLimit(unittest.TestCase):
    def test_soft_limit_raised_to_the_hard_limit(self):
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard <= 256:
            self.skipTest("the hard limit is already low")

        def lower():
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

        with harness.Service(web=None).start(preexec_fn=lower) as service:
            self.assertEqual(resource.prlimit(service.proc.pid, resource.RLIMIT_NOFILE),
                             (hard, hard))
            # The table for them is grown before the threads start: grown later, while threads
            # share it, each doubling stalls every thread's accepts and opens.
            with open("/proc/%d/status" % service.proc.pid) as status:
                size = int(re.search(r"^FDSize:\s+(\d+)", status.read(), re.M).group(1))
            self.assertGreaterEqual(size, min(hard, 65536))


if __name__ == "__main__":
    unittest.main()
