"""The sandbox's checkout page, the buyer's decision, the event log and retries, against a
recording merchant."""
import datetime
import json
import os
import queue
import re
import unittest
import urllib.parse

import harness
import sandbox
from sandbox import BROWSER, FORM, as_form

MERCHANT_PORT = 9101
MERCHANT = "127.0.0.1:%d" % MERCHANT_PORT



def notification(body):
    return dict(urllib.parse.parse_qsl(body.decode(), keep_blank_values=True))


class CheckoutTest(unittest.TestCase):
    sandbox_args = ()
    merchant_status = 200

    @classmethod
    def setUpClass(cls):
        cls.merchant = sandbox.FakeMerchant(MERCHANT_PORT, cls.merchant_status)
        cls.sandbox = sandbox.Sandbox(cls.sandbox_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        cls.merchant.stop()

    def tearDown(self):
        self.assertNotSent()

    def assertNotSent(self):
        self.assertTrue(self.merchant.requests.empty(), "the merchant was notified")

    def received(self):
        return self.merchant.requests.get(timeout=20)

    def hand_over(self, fields):
        """Posts a request as a browser does; returns the checkout address it is sent to."""
        status, headers, body = self.sandbox.post(as_form(fields), FORM, headers=BROWSER)
        self.assertEqual(status, 303, body)
        self.assertRegex(headers["location"], r"^/checkout\?token=[0-9a-f]{32}$")
        return headers["location"]

    def get(self, path):
        status, headers, body = self.sandbox.post(b"", FORM, path=path, method="GET",
                                                  headers=BROWSER)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        return status, body.decode("utf-8")

    def checkout(self, orderid, **overrides):
        """Hands a request over and opens the checkout page; returns the page and its token."""
        fields = sandbox.payment_request(orderid=orderid, merchant=MERCHANT, **overrides)
        status, page = self.get(self.hand_over(fields))
        self.assertEqual(status, 200, page)
        token = re.search(r'<input type="hidden" name="token" value="([0-9a-f]{32})">', page)
        return page, token.group(1)

    def decide(self, form):
        return self.sandbox.post(as_form(form), FORM, path="/checkout", headers=BROWSER)

    def events(self):
        status, _, body = self.sandbox.post(b"", FORM, path="/events.json", method="GET")
        self.assertEqual(status, 200)
        return json.loads(body)["events"]


class CheckoutPage(CheckoutTest):
    def test_a_browser_gets_the_page_with_every_value_escaped_and_nothing_sent(self):
        money = "<script>alert(1)</script>"
        goods = "\"杯子\" & <b>"
        page, _ = self.checkout("o<1>", money=money, goodsname=goods, paytype="2")
        self.assertIn('<html lang="zh-CN">', page)
        self.assertIn('<meta name="viewport"', page)
        self.assertNotIn("<script", page)
        self.assertNotIn("<b>", page)
        for shown in ("&lt;script&gt;alert(1)&lt;/script&gt;", "&#34;杯子&#34; &amp; &lt;b&gt;",
                      "o&lt;1&gt;", "test-app", "银行卡支付"):
            self.assertIn(shown, page)
        for outcome in ("pay", "cancel", "tamper", "omit", "underpay", "twice", "undelivered"):
            self.assertIn('name="outcome" value="%s"' % outcome, page)

    def test_json_and_script_clients_are_paid_at_once(self):
        for name, headers in [("no Accept", ()), ("any type", ("Accept: */*",)),
                              ("JSON first", ("Accept: application/json, text/html",))]:
            with self.subTest(name):
                fields = sandbox.payment_request(orderid="now", merchant=MERCHANT)
                status, headers, _ = self.sandbox.post(as_form(fields), FORM, headers=headers)
                self.assertEqual((status, headers["location"]),
                                 (303, "http://%s/returnpage?orderid=now" % MERCHANT))
                self.assertEqual(notification(self.received()[3])["orderid"], "now")

    def test_a_refused_request_gets_a_page_in_both_languages(self):
        fields = sandbox.payment_request(orderid="bad", merchant=MERCHANT, key="0" * 32)
        status, headers, body = self.sandbox.post(
            as_form(fields), FORM, headers=BROWSER + ("Referer: http://127.0.0.1:888/",))
        page = body.decode("utf-8")
        self.assertEqual((status, headers["content-type"]), (403, "text/html; charset=utf-8"))
        self.assertIn("签名不符", page)
        self.assertIn("signature mismatch", page)
        self.assertIn('<a href="http://127.0.0.1:888/">返回商户</a>', page)
        status, _, body = self.sandbox.post(
            as_form(dict(fields, appid="x")), FORM,
            headers=BROWSER + ('Referer: javascript:alert(1)',))
        self.assertEqual(status, 403)
        self.assertNotIn(b"<a href", body)


class BackReloadForward(CheckoutTest):
    """What the browser may fetch again (GET addresses) never pays; what it may post again is
    refused or shows the order as it stands."""

    def test_the_hand_over_and_the_decision_redirect_to_addresses_that_can_be_fetched_again(self):
        fields = sandbox.payment_request(orderid="prg", merchant=MERCHANT, money="12.34")
        address = self.hand_over(fields)
        token = address.split("=", 1)[1]
        for _ in range(2):  # the page, then Reload: the same order, nothing sent
            status, page = self.get(address)
            self.assertEqual(status, 200)
            self.assertIn('name="token" value="%s"' % token, page)
            self.assertIn("确认支付 <span class=\"nowrap\">¥12.34</span>", page)
        status, headers, _ = self.decide(dict(token=token, outcome="pay"))
        back_to_merchant = "http://%s/returnpage?orderid=prg" % MERCHANT
        self.assertEqual((status, headers["location"]), (303, back_to_merchant))
        self.assertEqual(notification(self.received()[3])["orderid"], "prg")

        link = '<a class="button primary" href="%s">返回商户</a>' % back_to_merchant
        # Back (or Forward) to the checkout address: the order as it stands, with a way back.
        status, page = self.get(address)
        self.assertEqual(status, 200)
        self.assertIn("这笔订单已支付", page)
        self.assertIn(link, page)
        self.assertNotIn('name="outcome"', page)
        # The decision posted again (a form kept by the browser, a double-click): unpaid, and
        # the browser is sent to the order's address; a script gets 409 and the page.
        status, headers, _ = self.decide(dict(token=token, outcome="pay"))
        self.assertEqual((status, headers["location"]), (303, address))
        status, headers, body = self.sandbox.post(
            as_form(dict(token=token, outcome="pay")), FORM, path="/checkout")
        self.assertEqual(status, 409)
        self.assertNotIn("location", headers)
        page = body.decode("utf-8")
        for shown in ("这笔订单已支付", "已经处理过", link):
            self.assertIn(shown, page)
        # The same signed request handed over again: the same order, shown as paid.
        self.assertEqual(self.hand_over(fields), address)
        self.assertIn("这笔订单已支付", self.get(address)[1])

    def test_each_decision_is_shown_for_what_it_was(self):
        cases = [("cancel", "这笔订单已取消"), ("tamper", "通知签名被篡改"),
                 ("undelivered", "通知还没有送达商户")]
        for outcome, shown in cases:
            with self.subTest(outcome):
                fields = sandbox.payment_request(orderid="shown-" + outcome, merchant=MERCHANT)
                address = self.hand_over(fields)
                token = address.split("=", 1)[1]
                self.assertEqual(self.decide(dict(token=token, outcome=outcome))[0], 303)
                if outcome == "tamper":
                    self.received()
                status, page = self.get(address)
                self.assertEqual(status, 200)
                self.assertIn(shown, page)
                self.assertIn("returnpage?orderid=shown-%s\">返回商户" % outcome, page)
                status, headers, _ = self.decide(dict(token=token, outcome="pay"))
                self.assertEqual((status, headers["location"]), (303, address))

    def test_a_request_handed_over_twice_before_the_decision_is_one_order(self):
        fields = sandbox.payment_request(orderid="twice-shown", merchant=MERCHANT)
        address = self.hand_over(fields)
        self.assertEqual(self.hand_over(fields), address)
        token = address.split("=", 1)[1]
        self.assertEqual(self.decide(dict(token=token, outcome="pay"))[0], 303)
        self.received()

    def test_an_unknown_checkout_address_says_so_with_a_way_back(self):
        for path in ("/checkout?token=" + "0" * 32, "/checkout"):
            with self.subTest(path):
                status, page = self.get(path)
                self.assertEqual(status, 404)
                self.assertIn("找不到这笔订单", page)
                self.assertIn("请回到商户的页面重新下单", page)
        status, _, body = self.sandbox.post(
            b"", FORM, path="/checkout?token=" + "0" * 32, method="GET",
            headers=BROWSER + ("Referer: http://127.0.0.1:888/",))
        self.assertIn(b'<a href="http://127.0.0.1:888/">', body)
        # A checkout page the sandbox forgot (a restart) is no way back.
        status, _, body = self.sandbox.post(
            as_form(dict(token="0" * 32, outcome="pay")), FORM, path="/checkout",
            headers=BROWSER + ("Referer: http://127.0.0.1:8999/checkout?token=" + "0" * 32,))
        self.assertEqual(status, 404)
        self.assertNotIn(b"<a href", body)
        self.assertIn("请回到商户的页面重新下单", body.decode("utf-8"))
        status, headers, _ = self.sandbox.post(b"", FORM, path="/checkout", method="PUT")
        self.assertEqual((status, headers["allow"]), (405, "GET, HEAD, POST"))

    def test_the_platform_answers_the_pages_check_and_serves_its_icon(self):
        for method in ("HEAD", "OPTIONS"):
            with self.subTest(method):
                status, headers, body = self.sandbox.post(b"", FORM, method=method)
                self.assertEqual((status, body), (204, b""))
                self.assertEqual(headers["allow"], "POST, HEAD, OPTIONS")
        for path in ("/favicon.ico", "/favicon.svg"):
            with self.subTest(path):
                status, headers, body = self.sandbox.post(b"", FORM, path=path, method="GET")
                self.assertEqual((status, headers["content-type"]), (200, "image/svg+xml"))
                self.assertTrue(body.startswith(b"<svg "))


class Decisions(CheckoutTest):
    def test_each_outcome_sends_what_it_says_and_sends_the_buyer_back(self):
        def valid(sent):
            return sent["key"] == sandbox.notification_signature(sent)

        cases = [
            ("pay", {}, 1, lambda sent: valid(sent) and sent["realmoney"] == "1.00"),
            ("cancel", {}, 0, None),
            ("tamper", {}, 1, lambda sent: not valid(sent) and len(sent["key"]) == 32),
            ("omit", {"field": "keystring1"}, 1, lambda sent: "keystring1" not in sent),
            ("underpay", {}, 1, lambda sent: valid(sent) and sent["realmoney"] == "0.99"),
            ("twice", {}, 2, valid),
            ("undelivered", {}, 0, None),
        ]
        for outcome, extra, count, check in cases:
            with self.subTest(outcome):
                orderid = "order-" + outcome
                _, token = self.checkout(orderid, money="1.00")
                status, headers, _ = self.decide(dict(token=token, outcome=outcome, **extra))
                self.assertEqual((status, headers["location"]),
                                 (303, "http://%s/returnpage?orderid=%s" % (MERCHANT, orderid)))
                sent = [notification(self.received()[3]) for _ in range(count)]
                self.assertNotSent()
                for one in sent:
                    self.assertEqual(one["orderid"], orderid)
                    self.assertTrue(check(one), one)
                if outcome == "twice":
                    self.assertEqual(sent[0], sent[1])
        self.sandbox.stdout.wait_for(lambda d: b'"order-undelivered": buyer redirected' in d)
        lines = self.sandbox.stdout.lines()
        self.assertIn('order "order-undelivered": notification to http://%s/nodify not '
                      'delivered, as chosen' % MERCHANT, lines)
        self.assertIn('order "order-cancel": cancelled, no notification', lines)

    def test_forged_unknown_and_replayed_decisions_are_refused_and_send_nothing(self):
        _, token = self.checkout("forged")
        cases = [
            ("an outcome not offered", dict(token=token, outcome="refund"), 400),
            ("two outcomes", [("token", token), ("outcome", "pay"), ("outcome", "tamper")], 400),
            ("a field that is not a notification field",
             dict(token=token, outcome="omit", field="money"), 400),
            ("no token", dict(outcome="pay"), 400),
            ("an unknown token", dict(token="0" * 32, outcome="pay"), 404),
            ("a token of another length", dict(token=token[:-1], outcome="pay"), 404),
        ]
        for name, form, expected in cases:
            with self.subTest(name):
                status, headers, body = self.decide(form)
                self.assertEqual(status, expected, body)
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                self.assertNotSent()
        # A GET shows the page and decides nothing, whatever its query.
        status, page = self.get("/checkout?token=%s&outcome=pay" % token)
        self.assertEqual(status, 200)
        self.assertIn('name="outcome" value="pay"', page)

        # None of these used the token up; the genuine decision goes through once.
        self.assertEqual(self.decide(dict(token=token, outcome="pay"))[0], 303)
        self.assertEqual(notification(self.received()[3])["orderid"], "forged")
        status, _, body = self.sandbox.post(as_form(dict(token=token, outcome="pay")), FORM,
                                            path="/checkout")
        self.assertEqual(status, 409)
        self.assertIn("已经处理过", body.decode("utf-8"))
        # Every refusal offers a way back: to the order's merchant when the token names one.
        status, _, body = self.decide(dict(token=token, outcome="refund"))
        self.assertEqual(status, 400)
        self.assertIn('href="http://%s/returnpage?orderid=forged">返回商户' % MERCHANT,
                      body.decode("utf-8"))


class EventLog(CheckoutTest):
    def test_events_newest_first_as_json_and_as_an_escaped_page(self):
        _, token = self.checkout("<i>first</i>")
        self.decide(dict(token=token, outcome="tamper"))
        sent = notification(self.received()[3])
        _, token = self.checkout("second")
        self.decide(dict(token=token, outcome="undelivered"))

        events = self.events()
        self.assertEqual([e["orderid"] for e in events[:2]], ["second", "<i>first</i>"])
        self.assertGreater(events[0]["id"], events[1]["id"])
        second, first = events[0], events[1]
        self.assertEqual((second["delivered"], second["outcome"]), (False, "undelivered"))
        self.assertEqual(first["fields"], sent)
        self.assertEqual((first["status"], first["result"], first["attempt"]), (200, "200 OK", 1))
        # The signature is the true one; the key posted was tampered.
        self.assertEqual(first["signature"], sandbox.notification_signature(sent))
        self.assertNotEqual(first["signature"], sent["key"])

        status, headers, body = self.sandbox.post(b"", FORM, path="/events", method="GET")
        page = body.decode("utf-8")
        self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
        self.assertNotIn("<i>", page)
        self.assertIn("&lt;i&gt;first&lt;/i&gt;", page)
        self.assertLess(page.index("second"), page.index("&lt;i&gt;first"))

    def test_resend_posts_the_same_fields_again_as_one_more_attempt(self):
        _, token = self.checkout("resent")
        self.decide(dict(token=token, outcome="undelivered"))
        held = self.events()[0]
        status, headers, _ = self.sandbox.post(as_form({"id": held["id"]}), FORM,
                                               path="/events/resend")
        self.assertEqual((status, headers["location"]), (303, "/events"))
        self.assertEqual(notification(self.received()[3]), held["fields"])
        again = self.events()[0]
        self.assertEqual((again["orderid"], again["attempt"], again["outcome"], again["status"]),
                         ("resent", 2, "resend", 200))
        # The page's button names the view it was pressed on: pressed twice, it resends once.
        page = str(self.events()[0]["id"])
        for _ in range(2):
            status, headers, _ = self.sandbox.post(as_form({"id": held["id"], "page": page}),
                                                   FORM, path="/events/resend")
            self.assertEqual((status, headers["location"]), (303, "/events"))
        self.assertEqual(notification(self.received()[3]), held["fields"])
        self.sandbox.stdout.wait_for(lambda d: b"was resent from this page already" in d)
        self.assertEqual([e["attempt"] for e in self.events()[:2]], [2, 2])
        for form in ({"id": "999999"}, {"id": "1x"}, {}):
            with self.subTest(form):
                status, _, _ = self.sandbox.post(as_form(form), FORM, path="/events/resend")
                self.assertEqual(status, 404)
        self.assertEqual(self.sandbox.post(b"", FORM, path="/events/resend", method="GET")[0], 405)


class EventTimes(CheckoutTest):
    """The page shows each event in this machine's own time zone, with its offset."""

    @classmethod
    def setUpClass(cls):
        before = os.environ.get("TZ")
        os.environ["TZ"] = "XST+3:30"  # a POSIX zone 3 h 30 min behind UTC, no tz database
        try:
            super().setUpClass()
        finally:
            if before is None:
                del os.environ["TZ"]
            else:
                os.environ["TZ"] = before

    def test_the_time_is_local_with_its_zone_and_the_moment_in_utc(self):
        _, token = self.checkout("timed")
        self.decide(dict(token=token, outcome="undelivered"))
        status, page = self.get("/events")
        self.assertEqual(status, 200)
        shown = re.search(r'<time datetime="([^"]+)" class="when">([^<]+) '
                          r'<span lang="en">UTC([+-]\d\d:\d\d)</span></time>', page)
        self.assertIsNotNone(shown, page)
        moment = datetime.datetime.strptime(shown.group(1), "%Y-%m-%dT%H:%M:%SZ")
        local = datetime.datetime.strptime(shown.group(2), "%Y-%m-%d %H:%M:%S")
        self.assertEqual(shown.group(3), "-03:30")
        self.assertEqual(moment - local, datetime.timedelta(hours=3, minutes=30))
        event = self.events()[0]
        self.assertEqual(datetime.datetime.strptime(event["time"], "%a, %d %b %Y %H:%M:%S GMT"),
                         moment)


class Retries(CheckoutTest):
    sandbox_args = ("--retry",)
    merchant_status = 500

    def test_a_failed_notification_is_posted_again_until_the_merchant_takes_it(self):
        fields = sandbox.payment_request(orderid="retried", merchant=MERCHANT)
        self.assertEqual(self.sandbox.post(as_form(fields), FORM)[0], 303)
        first = self.received()[3]
        self.merchant.status = 200  # the second attempt succeeds
        self.assertEqual(self.received()[3], first)
        self.sandbox.stdout.wait_for(lambda d: b"attempt 2, retry): merchant answered 200" in d)
        attempts = [(e["attempt"], e["status"]) for e in self.events()]
        self.assertEqual(attempts, [(2, 200), (1, 500)])
        lines = self.sandbox.stdout.lines()
        self.assertTrue(lines[0].endswith("/gateway with retries"), lines[0])
        self.assertIn('order "retried": attempt 2 in 1 s', lines)
        for line in lines:
            if "notification" in line or "attempt" in line:
                self.assertTrue(line.startswith('order "retried"'), line)


if __name__ == "__main__":
    unittest.main()
