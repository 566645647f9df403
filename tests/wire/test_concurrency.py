"""Load over the wire: ten thousand keep-alive connections held at once, and hundreds of
concurrent payment requests and notifications whose console lines must come out whole."""
import collections
import errno
import hashlib
import json
import os
import re
import resource
import selectors
import socket
import sys
import threading
import time
import unittest

import harness

APPKEY = "load-key"
CONFIG = "[user]\nappid = load-app\nappkey = %s\n" % APPKEY
SIGNATURE = re.compile(r"^[0-9a-f]{32}$")


class Client:
    """One non-blocking keep-alive connection that sends a request and reads its response."""

    def __init__(self, index):
        self.index = index
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        self.connected = False
        self.out = b""
        self.data = b""
        self.statuses = []

    def request(self, round_number):
        self.out = (b"GET /pay?money=%d.%d HTTP/1.1\r\nHost: h\r\n\r\n" %
                    (self.index, round_number))

    def take_response(self):
        """Takes one whole response off the buffer; False when it has not all arrived."""
        end = self.data.find(b"\r\n\r\n")
        if end < 0:
            return False
        head = self.data[:end].decode("latin-1")
        length = int(re.search(r"(?im)^content-length: *(\d+)", head).group(1))
        if len(self.data) < end + 4 + length:
            return False
        self.statuses.append(int(head.split(" ")[1]))
        self.data = self.data[end + 4 + length:]
        return True


class TenThousandConnections(harness.ServedTestCase):
    # Under an emulator the sockets live in its server process, which resets connections at
    # loads the program itself never sees: there the same test runs with fewer.
    COUNT = 1000 if harness.EMULATED else 10000
    SERVICE = dict(config=CONFIG, web=None)

    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        need = cls.COUNT + 1000
        if hard < need:
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (need, need))
            except (ValueError, OSError):
                raise unittest.SkipTest("open-file limit %d is below %d" % (hard, need))
        elif soft < need:
            resource.setrlimit(resource.RLIMIT_NOFILE, (need, hard))
        super().setUpClass()  # the service inherits the raised limit

    def test_each_of_ten_thousand_held_connections_is_answered_twice(self):
        pid = self.service.proc.pid
        time.sleep(0.6)  # the readiness probe's connection finishes its drain
        baseline = harness.descriptor_count(pid)
        selector = selectors.DefaultSelector()
        clients = [Client(i) for i in range(self.COUNT)]
        deadline = time.monotonic() + 240
        try:
            # Connect in batches, so that the listen queue never overflows into SYN retries.
            batch = 500
            for start in range(0, self.COUNT, batch):
                pending = set()
                for client in clients[start:start + batch]:
                    code = client.sock.connect_ex(("127.0.0.1", harness.PORT))
                    self.assertIn(code, (0, errno.EINPROGRESS))
                    selector.register(client.sock, selectors.EVENT_WRITE, client)
                    pending.add(client)
                while pending:
                    self.assertLess(time.monotonic(), deadline, "connecting took too long")
                    for key, _ in selector.select(timeout=1):
                        client = key.data
                        error = client.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                        self.assertEqual(error, 0, os.strerror(error))
                        client.connected = True
                        selector.unregister(client.sock)
                        pending.discard(client)

            for round_number in (1, 2):
                for client in clients:
                    client.request(round_number)
                    selector.register(client.sock, selectors.EVENT_WRITE | selectors.EVENT_READ,
                                      client)
                waiting = set(clients)
                while waiting:
                    self.assertLess(time.monotonic(), deadline,
                                    "%d responses missing in round %d" % (len(waiting), round_number))
                    for key, events in selector.select(timeout=1):
                        client = key.data
                        if events & selectors.EVENT_WRITE and client.out:
                            sent = client.sock.send(client.out)
                            client.out = client.out[sent:]
                            if not client.out:
                                selector.modify(client.sock, selectors.EVENT_READ, client)
                        if events & selectors.EVENT_READ:
                            chunk = client.sock.recv(65536)
                            self.assertTrue(chunk, "connection %d closed" % client.index)
                            client.data += chunk
                            if client.take_response():
                                selector.unregister(client.sock)
                                waiting.discard(client)
                # Under an emulator the sockets belong to another process: count them only here.
                if not harness.EMULATED:
                    held = harness.descriptor_count(pid) - baseline
                    self.assertGreaterEqual(held, self.COUNT)
                    print("round %d: %d connections held and answered" % (round_number, held),
                          file=sys.stderr)

            self.assertEqual(collections.Counter(s for c in clients for s in c.statuses),
                             {200: 2 * self.COUNT})
        finally:
            for client in clients:
                client.sock.close()
            selector.close()
        if not harness.EMULATED:
            settled = harness.wait_until(
                lambda: harness.descriptor_count(pid) <= baseline, 30, interval=0.1)
            self.assertTrue(settled,
                            "descriptors %d, baseline %d" % (harness.descriptor_count(pid), baseline))
        self.assertIsNone(self.service.proc.poll())


def all_at_once(count, work):
    """Runs work(i) on count threads released together; returns the results by index."""
    results = [None] * count
    errors = []
    barrier = threading.Barrier(count)

    def run(i):
        try:
            barrier.wait(30)
            results[i] = work(i)
        except Exception as error:  # noqa: BLE001
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(120)
    if errors:
        raise errors[0]
    return results


class ConcurrentConsoleLines(unittest.TestCase):
    CLIENTS = 200

    def setUp(self):
        self.service = harness.Service(config=CONFIG, web=None).start()
        self.service.stdout.wait_for_lines(1)

    def tearDown(self):
        self.service.stop()

    def console_lines_after_start(self, count):
        lines = self.service.stdout.wait_for_lines(count + 1, timeout=60)
        self.assertTrue(self.service.stdout.data.endswith(b"\n"))
        return lines[1:]

    def test_pay_signature_lines_one_per_request(self):
        def pay(i):
            status, _, body = harness.get("/pay?money=%d&paytype=wx" % i)
            self.assertEqual(status, 200)
            return json.loads(body)["data"]["key"]

        keys = all_at_once(self.CLIENTS, pay)
        lines = self.console_lines_after_start(self.CLIENTS)
        for line in lines:
            self.assertRegex(line, SIGNATURE)
        self.assertEqual(len(lines), self.CLIENTS)
        self.assertEqual(collections.Counter(lines), collections.Counter(keys))

    def test_mismatching_notifications_print_both_signatures_whole(self):
        def fields(i):
            return [("pay_payrecords_nodeuuid", "node%d" % i), ("orderid", "order%d" % i),
                    ("paytype", "wx"), ("realmoney", "%d.00" % i), ("keystring1", "key1"),
                    ("keystring2", "key2"), ("key", "wrong%03d" % i)]

        def expected(i):
            f = dict(fields(i))
            text = (APPKEY + f["keystring1"] + f["keystring2"] + f["orderid"] +
                    f["pay_payrecords_nodeuuid"] + f["paytype"] + f["realmoney"])
            return hashlib.md5(text.encode()).hexdigest()

        def notify(i):
            query = "&".join("%s=%s" % pair for pair in fields(i))
            status, _, body = harness.get("/nodify?" + query)
            self.assertEqual((status, body), (200, b""))

        all_at_once(self.CLIENTS, notify)
        lines = self.console_lines_after_start(2 * self.CLIENTS)
        self.assertEqual(len(lines), 2 * self.CLIENTS)
        want = collections.Counter(expected(i) for i in range(self.CLIENTS))
        want.update("wrong%03d" % i for i in range(self.CLIENTS))
        self.assertEqual(collections.Counter(lines), want)
        # Each received key follows its own expected signature, though other lines may come between.
        for i in range(self.CLIENTS):
            self.assertLess(lines.index(expected(i)), lines.index("wrong%03d" % i))


@unittest.skipIf(harness.EMULATED, "an emulator's process is not the program's")
class IdleService(harness.ServedTestCase):
    SERVICE = dict(config=CONFIG, web=None)
    WAIT_FOR_START_LINE = True

    def test_threads_sleep_once_the_requests_stop(self):
        all_at_once(50, lambda i: harness.get("/pay?money=%d" % i))
        self.service.stdout.wait_for_lines(51)
        time.sleep(0.2)
        before = harness.cpu_seconds(self.service.proc.pid)
        time.sleep(1.0)
        # A thread still polling would take a whole second; an idle one takes nothing.
        self.assertLess(harness.cpu_seconds(self.service.proc.pid) - before, 0.1)


if __name__ == "__main__":
    unittest.main()
