"""A console that stops taking output holds up only the requests that print, and each of those
until its lines are on the console; the order is seen, not timed: the test holds the pipe full,
looks at the sockets, then reads the pipe and sees each line there before its reply came."""
import fcntl
import hashlib
import json
import os
import pty
import re
import select
import signal
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse

import harness

APPKEY = "stall-key"
CONFIG = "[user]\nappid = stall-app\nappkey = %s\n" % APPKEY
WEB = {"css/site.css": "body { color: black }\n"}
PIPE_BYTES = 4096
FILLER = b"~\n"
# A reply that is to come does so at once; one that must not is looked for this long.
NOT_COMING = 1.0

FIELDS = {"pay_payrecords_nodeuuid": "node", "orderid": "order", "paytype": "1",
          "realmoney": "0.01", "keystring1": "k1", "keystring2": "k2"}
EXPECTED = hashlib.md5((APPKEY + "k1" + "k2" + "order" + "node" + "1" + "0.01").encode()
                       ).hexdigest()


def readable(sock, timeout):
    return bool(select.select([sock], [], [], timeout)[0])


def mismatch(key):
    """A notification whose key does not verify: two lines, the second the key as printed."""
    body = urllib.parse.urlencode(dict(FIELDS, key=key)).encode()
    return (b"POST /nodify HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded"
            b"\r\nContent-Length: %d\r\n\r\n" % len(body)) + body


def abandoned():
    """A notification without realmoney: no reply, the connection closed, a line on stderr."""
    query = urllib.parse.urlencode({k: v for k, v in FIELDS.items() if k != "realmoney"})
    return ("GET /nodify?%s&key=x HTTP/1.1\r\nHost: x\r\n\r\n" % query).encode()


def send(raw):
    sock = socket.create_connection(("127.0.0.1", harness.PORT), timeout=10)
    sock.sendall(raw)
    return sock


def reply_body(sock):
    status, _, body, _ = harness.read_response(harness.Connection(sock))
    return status, body


class NotPumped:
    data = b""

    def join(self, timeout=None):
        pass


class StalledStream(harness.Service):
    """paydesk with one of its streams a small pipe that the test reads only when it says, and
    can fill itself: once full, no write of the program's to it can end."""

    def __init__(self, stalled, nonblocking=False, **options):
        super().__init__(**options)
        self.stalled = stalled  # "stdout" or "stderr"
        self.nonblocking = nonblocking  # the program's stream as another process may leave it
        self.taken = bytearray()

    def _launch(self, argv0, cwd, preexec_fn):
        read_end, write_end = os.pipe()
        fcntl.fcntl(read_end, fcntl.F_SETPIPE_SZ, PIPE_BYTES)
        os.set_blocking(write_end, not self.nonblocking)
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, self.stalled: write_end}
        self.proc = subprocess.Popen(harness.LAUNCHER + [self.exe], cwd=self.work_dir,
                                     stdin=subprocess.DEVNULL, env=self.env,
                                     preexec_fn=preexec_fn, **streams)
        os.close(write_end)
        self.fd = read_end
        os.set_blocking(self.fd, False)
        # The test's own way in, opened anew: non-blocking for the test alone.
        self.filler = os.open("/proc/%d/fd/%d" % (self.proc.pid, 1 if self.stalled == "stdout"
                                                   else 2), os.O_WRONLY | os.O_NONBLOCK)
        pumped = "stderr" if self.stalled == "stdout" else "stdout"
        setattr(self, pumped, harness.Output(getattr(self.proc, pumped)))
        setattr(self, self.stalled, NotPumped())  # read by take() instead

    def stall(self):
        """Fills the pipe with filler lines of the test's own until it takes no byte more."""
        try:
            while True:
                os.write(self.filler, FILLER)  # shorter than PIPE_BUF: all of it or nothing
        except BlockingIOError:
            pass

    def read(self):
        """Reads what waits in the pipe now, without waiting for more."""
        while True:
            try:
                chunk = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                return
            if not chunk:
                return
            self.taken += chunk

    def take(self):
        """Reads what waits in the pipe now; returns all read so far but the filler lines."""
        self.read()
        return bytes(self.taken).replace(FILLER, b"")

    def until(self, sock):
        """Reads the pipe until sock is readable; returns what was read by then."""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            ready = select.select([self.fd, sock], [], [], 1.0)[0]
            if sock in ready:
                return self.take()
            if self.fd in ready:
                self.read()
        raise AssertionError("sock never became readable")

    def end(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        for pipe in (self.proc.stdout, self.proc.stderr):
            if pipe is not None:
                pipe.close()

    def stop(self):
        super().stop()
        os.close(self.fd)
        os.close(self.filler)


@unittest.skipIf(harness.WINDOWS, "the pipe sizes and readiness checks here are Linux's")
class StalledStandardOutput(unittest.TestCase):
    def setUp(self):
        self.service = StalledStream("stdout", config=CONFIG, web=WEB).start()
        self.addCleanup(self.service.stop)

    def test_only_requests_that_print_wait_and_each_reply_follows_its_lines(self):
        service = self.service
        service.stall()
        # A notification that prints a line larger than the pipe, and waits.
        big_key = "\x1b" * 20000  # printed as 80,000 bytes of escapes
        stuck = send(mismatch(big_key))

        # Requests that print nothing are answered meanwhile, on fresh and kept connections.
        for path in ("/returnpage?orderid=1", "/css/site.css", "/returnpage?orderid=2"):
            status, _, _ = harness.get(path)
            self.assertEqual(status, 200, path)
        with harness.connect() as kept:
            for path in ("/returnpage?orderid=1", "/css/site.css"):
                kept.sendall(("GET %s HTTP/1.1\r\nHost: x\r\n\r\n" % path).encode())
                self.assertEqual(harness.read_response(kept)[0], 200, path)
        self.assertFalse(readable(stuck, 0))

        # A /pay prints its signature: it gets no reply while the line cannot be written.
        pay = send(b"GET /pay?money=1&paytype=1 HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertFalse(readable(pay, NOT_COMING))
        self.assertFalse(readable(stuck, 0))
        status, _, _ = harness.get("/returnpage?orderid=3")
        self.assertEqual(status, 200)

        # Read again: the reply comes, and its line was in the pipe (or read) before it.
        seen = service.until(pay)
        status, body = reply_body(pay)
        self.assertEqual(status, 200)
        key = json.loads(body)["data"]["key"]
        self.assertIn(("\n%s\n" % key).encode(), seen)
        service.until(stuck)
        self.assertEqual(reply_body(stuck), (200, b""))

        lines = service.take().decode().split("\n")
        self.assertEqual((lines[0], lines[-1]), (harness.START_LINE, ""))
        printed = lines[1:-1]  # the two requests in either order, each one's lines together
        self.assertCountEqual(printed, [EXPECTED, "\\x1b" * 20000, key])
        self.assertEqual(printed[printed.index(EXPECTED) + 1], "\\x1b" * 20000)
        stuck.close()
        pay.close()

    def test_many_printing_requests_past_the_buffer_wait_and_come_out_whole_in_order(self):
        service = self.service
        service.stall()
        stuck = send(mismatch("\x01" * 5000))
        # More than the console's buffer of lines waits behind it: 24 notifications of 1 MiB
        # printed each (a 256 KiB key of control bytes), on connections of their own.
        keys = ["%02d" % i + "\x02" * (256 * 1024) for i in range(24)]
        waiting = [send(mismatch(key)) for key in keys]
        status, _, _ = harness.get("/returnpage?orderid=4")
        self.assertEqual(status, 200)
        for sock in waiting:
            self.assertFalse(readable(sock, 0))
        for sock in waiting:
            service.until(sock)
            self.assertEqual(reply_body(sock), (200, b""))
            sock.close()
        service.until(stuck)
        self.assertEqual(reply_body(stuck), (200, b""))
        stuck.close()
        text = service.take().decode()
        lines = text.split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[0], harness.START_LINE)
        # Each notification's two lines whole, and one after the other: nothing else prints.
        printed = lines[1:-1]
        self.assertEqual(len(printed), 2 * (len(keys) + 1))
        want = {key.replace("\x02", "\\x02") for key in keys} | {"\\x01" * 5000}
        self.assertEqual(printed[0::2], [EXPECTED] * (len(keys) + 1))
        self.assertEqual(set(printed[1::2]), want)


@unittest.skipIf(harness.WINDOWS, "the pipe sizes and readiness checks here are Linux's")
class NonBlockingStandardOutput(unittest.TestCase):
    def test_a_full_non_blocking_pipe_loses_no_line(self):
        # A non-blocking stream refuses writes while full rather than holding them.
        service = StalledStream("stdout", nonblocking=True, config=CONFIG, web=WEB).start()
        self.addCleanup(service.stop)
        service.stall()
        stuck = send(mismatch("\x1b" * 20000))
        pay = send(b"GET /pay?money=1&paytype=1 HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertFalse(readable(pay, NOT_COMING))
        for sock in (pay, stuck):
            service.until(sock)
        key = json.loads(reply_body(pay)[1])["data"]["key"]
        self.assertEqual(reply_body(stuck), (200, b""))
        lines = service.take().decode().split("\n")
        self.assertEqual((lines[0], lines[-1]), (harness.START_LINE, ""))
        self.assertCountEqual(lines[1:-1], [EXPECTED, "\\x1b" * 20000, key])
        pay.close()
        stuck.close()


@unittest.skipIf(harness.WINDOWS, "the pipe sizes and readiness checks here are Linux's")
class StalledStandardErrorInOnePass(unittest.TestCase):
    def test_requests_served_together_wait_only_for_the_streams_they_print_on(self):
        # On one CPU one serving thread, and requests that wait while the process is stopped are
        # served in one pass of it: an abandoned one, whose line goes to the stalled standard
        # error, and a /pay, whose line goes to standard output, which is read.
        cpu = min(os.sched_getaffinity(0))
        service = StalledStream("stderr", config=CONFIG, web=WEB).start(
            preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
        self.addCleanup(service.stop)
        service.stdout.wait_for_lines(1)
        service.stall()
        pay_raw = b"GET /pay?money=1&paytype=1 HTTP/1.1\r\nHost: x\r\n\r\n"
        held = []
        for _ in range(3):
            os.kill(service.proc.pid, signal.SIGSTOP)
            try:
                held.append(send(abandoned()))
                pay = send(pay_raw)
            finally:
                os.kill(service.proc.pid, signal.SIGCONT)
            self.assertEqual(reply_body(pay)[0], 200)
            pay.close()
            # Nor is an abandoned request let go with the requests after it: its line still waits.
            for sock in held:
                self.assertFalse(readable(sock, 0.2))
        for sock in held:
            service.until(sock)
            self.assertTrue(harness.closed_without_response(harness.Connection(sock)))
            sock.close()


@unittest.skipIf(harness.WINDOWS, "the pipe sizes and readiness checks here are Linux's")
class StalledStandardError(unittest.TestCase):
    def setUp(self):
        self.service = StalledStream("stderr", config=CONFIG, web=WEB).start()
        self.addCleanup(self.service.stop)
        self.service.stdout.wait_for_lines(1)

    def test_an_abandoned_request_is_closed_once_its_log_line_is_written(self):
        service = self.service
        service.stall()
        held = [send(abandoned()) for _ in range(5)]
        for path in ("/returnpage?orderid=1", "/css/site.css"):
            status, _, _ = harness.get(path)
            self.assertEqual(status, 200, path)
        # /pay prints on standard output, which is read: it is answered.
        status, _, body = harness.get("/pay?money=1&paytype=1")
        self.assertEqual(status, 200)
        key = json.loads(body)["data"]["key"]
        self.assertTrue(service.stdout.wait_for(lambda d: key.encode() in d))

        last = send(abandoned())
        port = last.getsockname()[1]
        self.assertFalse(readable(last, NOT_COMING))
        seen = service.until(last)
        self.assertTrue(harness.closed_without_response(harness.Connection(last)))
        self.assertIn(b"http: panic serving 127.0.0.1:%d: " % port, seen)
        for sock in held:
            self.assertTrue(harness.closed_without_response(harness.Connection(sock)))
            sock.close()
        last.close()
        # Every line whole: each starts with the logger's time and names one request.
        text = service.take().decode()
        self.assertTrue(text.endswith("\n"))
        panics = re.findall(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: ",
                            text, re.M)
        self.assertEqual(len(panics), len(held) + 1)


@unittest.skipIf(harness.EMULATED or harness.WINDOWS, "signals reach the emulator, not the program")
class Termination(unittest.TestCase):
    def test_every_thread_has_the_termination_signals_blocked(self):
        with harness.Service(config=CONFIG, web=WEB) as service:
            harness.get("/pay?money=1&paytype=1")  # every thread started, the console's too
            blocked = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
            tasks = os.listdir("/proc/%d/task" % service.proc.pid)
            self.assertGreater(len(tasks), 3)
            for task in tasks:
                path = "/proc/%d/task/%s/" % (service.proc.pid, task)
                with open(path + "wchan") as f:
                    if "sigtimedwait" in f.read():
                        continue  # the watch, whose wait takes them
                with open(path + "status") as f:
                    mask = int(next(l for l in f if l.startswith("SigBlk:")).split()[1], 16)
                self.assertEqual(mask & blocked, blocked, task)

    def test_a_signal_ends_the_process_once_the_lines_it_holds_are_written(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                service = StalledStream("stdout", config=CONFIG, web=WEB).start()
                self.addCleanup(service.stop)
                service.stall()
                pay = send(b"GET /pay?money=1&paytype=1 HTTP/1.1\r\nHost: x\r\n\r\n")
                stuck = send(mismatch("\x1b" * 20000))
                self.assertFalse(readable(pay, NOT_COMING))
                service.proc.send_signal(sig)
                with self.assertRaises(subprocess.TimeoutExpired):
                    service.proc.wait(NOT_COMING)
                while service.proc.poll() is None:
                    select.select([service.fd], [], [], 0.1)
                    service.read()
                self.assertEqual(service.proc.returncode, -sig)
                lines = service.take().decode().split("\n")
                self.assertEqual(lines[0], harness.START_LINE)
                self.assertEqual(lines[-1], "")
                printed = lines[1:-1]
                signatures = [line for line in printed
                              if re.fullmatch("[0-9a-f]{32}", line) and line != EXPECTED]
                self.assertEqual(len(signatures), 1)  # the /pay's
                self.assertEqual(sorted(printed),
                                 sorted(signatures + [EXPECTED, "\\x1b" * 20000]))
                pay.close()
                stuck.close()


@unittest.skipUnless(harness.WINDOWS and harness.EMULATED, "the Windows build under Wine")
class ConsoleWindowSelection(unittest.TestCase):
    """On a terminal Wine gives the program a console window: the unit tests of the selection
    modes then set and read a real console's input mode rather than skip."""

    def test_selection_modes_off_and_back_in_a_console_window(self):
        tests = os.path.join(os.path.dirname(harness.BIN), "tests", "unit_tests.exe")
        controller, terminal = pty.openpty()
        proc = subprocess.Popen(harness.LAUNCHER + [tests, "--gtest_filter=SelectionModesOff.*"],
                                stdin=terminal, stdout=terminal, stderr=terminal)
        os.close(terminal)
        shown = b""
        try:
            while True:
                if select.select([controller], [], [], 60)[0]:
                    try:
                        chunk = os.read(controller, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    shown += chunk
                elif proc.poll() is not None:
                    break
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
            os.close(controller)
        # Wine's console draws each character between escapes of its own: strip until none is left.
        text = b""
        while text != shown:
            text, shown = shown, re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", shown)
        self.assertIn(b"[PASSED]2tests", text)
        self.assertNotIn(b"SKIPPED", text)


def sanitized_build():
    with open(harness.BIN, "rb") as f:
        program = f.read()
    return b"__asan_init" in program or b"__tsan_init" in program


@unittest.skipIf(harness.EMULATED or harness.WINDOWS, "an emulator's process is not the program's")
@unittest.skipIf(sanitized_build(), "a sanitizer's allocator holds freed memory back")
class MemoryAfterABurst(unittest.TestCase):
    def test_huge_lines_leave_no_memory_held_once_written(self):
        service = StalledStream("stdout", config=CONFIG, web=WEB).start()
        self.addCleanup(service.stop)
        newlines = [0]
        done = threading.Event()

        def drain():  # reads standard output as fast as it comes, keeping only the count
            while not done.is_set():
                if select.select([service.fd], [], [], 0.1)[0]:
                    try:
                        newlines[0] += os.read(service.fd, 1 << 20).count(b"\n")
                    except BlockingIOError:
                        pass

        reader = threading.Thread(target=drain)
        reader.start()
        self.addCleanup(reader.join)
        self.addCleanup(done.set)
        for i in range(20):
            harness.get("/pay?money=%d&paytype=1" % i)
        before = harness.resident_bytes(service.proc.pid)
        # 32 notifications with 2 MiB keys of control bytes, 8 at a time: 8 MiB printed each.
        raw = mismatch("\x1b" * (2 * 1024 * 1024))
        for _ in range(4):
            socks = [send(raw) for _ in range(8)]
            for sock in socks:
                self.assertEqual(reply_body(sock), (200, b""))
                sock.close()
        self.assertTrue(harness.wait_until(lambda: newlines[0] == 1 + 20 + 64, 30))
        harness.get("/returnpage?orderid=1")
        after = harness.resident_bytes(service.proc.pid)
        # 256 MiB of lines went through; about 1.5 MiB stays (32 MiB where the allocator pools
        # large blocks, 230 MiB where requests also kept their form values' buffers).
        self.assertLess(after - before, 16 * 1024 * 1024, (before, after))


if __name__ == "__main__":
    unittest.main()
