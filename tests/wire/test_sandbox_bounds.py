"""The sandbox's bounds over the wire: the caps on a request and its fields, the event log kept to
its bytes with the oldest dropped first, and a flood of large requests that leaves its memory
where it was."""
import json
import queue
import re
import unittest
import urllib.parse

import harness
import sandbox
from sandbox import BROWSER, FORM, JSON, as_form
from test_faults import sanitized_build

MERCHANT_PORT = 9104
MERCHANT = "127.0.0.1:%d" % MERCHANT_PORT



def rss_mib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError("no VmRSS")


class BoundsTest(sandbox.MerchantAndSandbox):
    merchant_port = MERCHANT_PORT

    def assertNothingSent(self):
        with self.assertRaises(queue.Empty):
            self.merchant.requests.get(timeout=0.3)


class Caps(BoundsTest):
    def test_a_field_over_4096_bytes_or_a_request_over_64_kib_is_refused(self):
        long = "1" * 4097
        cases = [
            # name, fields or body, content type, headers, status, text in the reply
            ("money over 4096 bytes", as_form(sandbox.payment_request(
                orderid="o1", merchant=MERCHANT, money=long)), FORM, (), 400,
             'field "money" is over 4096 bytes'),
            ("as JSON", json.dumps(sandbox.payment_request(
                orderid="o2", merchant=MERCHANT, goodsname=long)).encode(), JSON, (), 400,
             'field "goodsname" is over 4096 bytes'),
            ("a page for a browser", as_form(sandbox.payment_request(
                orderid="o3", merchant=MERCHANT, keystring1=long)), FORM, BROWSER, 400,
             "keystring1"),
            ("a form over 64 KiB", as_form(dict(sandbox.payment_request(
                orderid="o4", merchant=MERCHANT), pad="x" * 65536)), FORM, (), 413,
             "over 65536 bytes"),
            ("a page over 64 KiB", as_form(dict(sandbox.payment_request(
                orderid="o5", merchant=MERCHANT), pad="x" * 65536)), FORM, BROWSER, 413,
             "请求过大"),
        ]
        for name, body, content_type, headers, status, text in cases:
            with self.subTest(name):
                reply_status, reply_headers, reply = self.sandbox.post(body, content_type,
                                                                       headers=headers)
                self.assertEqual(reply_status, status)
                self.assertIn(text, reply.decode("utf-8"))
                self.assertEqual(reply_headers["content-type"].startswith("text/html"),
                                 bool(headers))
                self.assertLess(len(reply), 8192)  # the value is not echoed
        self.assertNothingSent()
        # 4096 bytes is still a value
        fields = sandbox.payment_request(orderid="o6", merchant=MERCHANT, money="1" * 4096)
        self.assertEqual(self.sandbox.post(as_form(fields), FORM)[0], 303)
        self.merchant.requests.get(timeout=20)

    def test_the_checkout_and_the_event_routes_are_capped_too(self):
        for path in ("/checkout", "/events/resend", "/explain"):
            with self.subTest(path):
                status, _, body = self.sandbox.post(b"token=" + b"0" * 70000, FORM, path=path,
                                                    headers=BROWSER)
                self.assertEqual(status, 413)
                self.assertIn("请求过大", body.decode("utf-8"))
        status, headers, body = self.sandbox.post(b"fields=" + b"0" * 70000, FORM,
                                                  path="/explain.json")
        self.assertEqual((status, headers["content-type"]),
                         (413, "application/json; charset=utf-8"))
        self.assertIn("over 65536 bytes", json.loads(body)["error"])


class EventLogBound(BoundsTest):
    def test_the_oldest_events_are_dropped_past_4_mib_and_the_page_says_so(self):
        # Each event holds about 20 KB: 4 MiB is about 200 of them.
        pad = "9" * 4000
        url = "http://%s/nodify?pad=%s" % (MERCHANT, pad)
        count = 260
        for n in range(count):
            fields = sandbox.payment_request(orderid="big-%03d-%s" % (n, pad[:4000]),
                                             merchant=MERCHANT, nodifyurl=url,
                                             money="1" * 4000, keystring1=pad, keystring2=pad)
            self.assertEqual(self.sandbox.post(as_form(fields), FORM)[0], 303)
            self.merchant.requests.get(timeout=20)
        events = json.loads(self.sandbox.post(b"", FORM, path="/events.json",
                                              method="GET")[2])["events"]
        self.assertLess(len(events), count)
        self.assertGreater(len(events), 150)
        self.assertLess(sum(len(json.dumps(e)) for e in events), 4 * 1024 * 1024)
        # newest first, and the newest ones
        ids = [e["id"] for e in events]
        self.assertEqual(ids, list(range(ids[0], ids[0] - len(ids), -1)))
        self.assertTrue(events[0]["orderid"].startswith("big-%03d" % (count - 1)))
        status, _, page = self.sandbox.post(b"", FORM, path="/events", method="GET")
        page = page.decode("utf-8")
        self.assertIn("只保留最近的 1000 条（合计不超过 4 MiB），更早的先丢弃", page)
        dropped = int(re.search(r"已丢弃 (\d+) 条", page).group(1))
        self.assertEqual(dropped, ids[0] - len(ids))


@unittest.skipIf(harness.EMULATED, "the memory of an emulated program is not its own")
@unittest.skipIf(sanitized_build(), "a sanitizer's allocator holds freed memory back")
class Flood(BoundsTest):
    def test_sixty_requests_with_a_5_mb_money_leave_the_memory_where_it_was(self):
        before = rss_mib(self.sandbox.proc.pid)
        money = "1" * (5 * 1024 * 1024)
        for headers in ((), BROWSER):
            for n in range(60):
                fields = sandbox.payment_request(orderid="flood-%d" % n, merchant=MERCHANT,
                                                 money=money)
                status, _, body = self.sandbox.post(as_form(fields), FORM, headers=headers)
                self.assertEqual(status, 413)
                self.assertLess(len(body), 8192)
        after = rss_mib(self.sandbox.proc.pid)
        # Before the bounds it grew by 530 MiB, then 270 more for the pages.
        self.assertLess(after - before, 64, "from %.0f to %.0f MiB" % (before, after))
        self.assertNothingSent()


if __name__ == "__main__":
    unittest.main()
