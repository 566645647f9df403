"""A whole payment over real HTTP: paydesk's /pay, the sandbox, /nodify and /returnpage."""
import json
import re
import unittest
import urllib.parse

import harness
import sandbox

OK_LINE = "成功校验通知到账"
CONFIRMATION = "成功支付返回订单号: "


class PaymentFlow(unittest.TestCase):
    sandbox_args = ()

    @classmethod
    def setUpClass(cls):
        cls.paydesk = harness.Service(web=None).start()
        cls.paydesk.stdout.wait_for_lines(1)
        cls.sandbox = sandbox.Sandbox(cls.sandbox_args).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        cls.paydesk.stop()

    def lines_after(self, output, before, count):
        output.wait_for(lambda d: d[before:].count(b"\n") >= count)
        return output.data[before:].decode("utf-8").splitlines()

    def order_lines(self, output, before, orderid, count):
        """The sandbox's lines about one order: lines of an earlier request may still arrive."""
        tag = orderid.encode()

        def of_order(data):
            return [line for line in data[before:].split(b"\n") if tag in line]

        output.wait_for(lambda d: len(of_order(d)) >= count)
        return [line.decode("utf-8") for line in of_order(output.data)]

    def request_payment(self, query):
        """/pay as a client would call it; returns its "data" and paydesk's signature line."""
        before = len(self.paydesk.stdout.data)
        status, _, body = harness.get("/pay?" + query)
        self.assertEqual(status, 200)
        data = json.loads(body)["data"]
        (signature_line,) = self.lines_after(self.paydesk.stdout, before, 1)
        self.assertEqual(signature_line, data["key"])
        return data

    def hand_to_sandbox(self, data, as_form=False):
        if as_form == "hashtable":
            # As PowerShell's Invoke-RestMethod -Body @{...} sends it (docs/windows.md): the pairs
            # in the hashtable's own order, every byte but A-Z a-z 0-9 - _ . ! * ( ) escaped.
            body = "&".join("%s=%s" % (name, urllib.parse.quote_plus(data[name], safe="-_.!*()"))
                            for name in sorted(data, reverse=True)).encode()
            content_type = "application/x-www-form-urlencoded"
        elif as_form:
            body = urllib.parse.urlencode(data).encode()
            content_type = "application/x-www-form-urlencoded"
        else:
            body = json.dumps(data, ensure_ascii=False).encode("utf-8")
            content_type = "application/json"
        return self.sandbox.post(body, content_type)

    def follow(self, location):
        url = urllib.parse.urlsplit(location)
        self.assertEqual(url.netloc, "127.0.0.1:888")
        status, headers, body = harness.get(url.path + "?" + url.query)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        return status, body.decode("utf-8")


class GenuinePayments(PaymentFlow):
    def test_whole_payment_followed_on_both_consoles(self):
        cases = [
            ("json", "money=0.01&paytype=1", False, "0.01", "1"),
            ("form", "money=25.00&paytype=2", True, "25.00", "2"),
            ("form from a PowerShell hashtable", "money=0.01&paytype=1", "hashtable", "0.01", "1"),
            ("escaped in the JSON", "money=1%262+%3C%E4%B8%AD%3E&paytype=%E6%89%AB%E7%A0%81",
             False, "1&2 <中>", "扫码"),
        ]
        for name, query, as_form, money, paytype in cases:
            with self.subTest(name):
                data = self.request_payment(query)
                self.assertEqual((data["money"], data["paytype"]), (money, paytype))
                orderid = data["orderid"]
                self.assertRegex(orderid, r"^[0-9a-f]{32}$")
                self.assertEqual(data["nodifyurl"], "http://127.0.0.1:888/nodify")

                paydesk_before = len(self.paydesk.stdout.data)
                sandbox_before = len(self.sandbox.stdout.data)
                status, headers, _ = self.hand_to_sandbox(data, as_form)
                returnpage = "http://127.0.0.1:888/returnpage?orderid=" + orderid
                self.assertEqual((status, headers.get("location")), (303, returnpage))

                self.assertEqual(self.lines_after(self.paydesk.stdout, paydesk_before, 1),
                                 [OK_LINE])
                lines = self.order_lines(self.sandbox.stdout, sandbox_before, orderid, 4)
                self.assertRegex(lines[0], r'^payment request from 127\.0\.0\.1:\d+: orderid '
                                 r'"%s", money "%s", paytype "%s"$' % (
                                     orderid, re.escape(money), paytype))
                order = 'order "%s": ' % orderid
                self.assertEqual(lines[1:], [
                    order + "signature ok",
                    order + "notification sent to http://127.0.0.1:888/nodify: merchant "
                            "answered 200 OK",
                    order + "buyer redirected to " + returnpage,
                ])

                self.assertEqual(self.follow(headers["location"]),
                                 (200, CONFIRMATION + "[" + orderid + "]\n"))

    def test_money_that_is_not_utf8_arrives_changed_and_is_refused(self):
        data = self.request_payment("money=1%FF&paytype=1")
        self.assertEqual(data["money"], "1\ufffd")
        paydesk_before = len(self.paydesk.stdout.data)
        status, _, body = self.hand_to_sandbox(data)
        self.assertEqual(status, 403)
        self.assertIn(b"signature mismatch", body)
        self.assertEqual(self.paydesk.stdout.data[paydesk_before:], b"")

    def test_a_request_for_another_host_is_not_notified(self):
        raw = ("GET /pay?money=1&paytype=1 HTTP/1.1\r\nHost: shop.example:888\r\n"
               "Connection: close\r\n\r\n").encode()
        before = len(self.paydesk.stdout.data)
        status, _, body, _ = harness.exchange(raw)
        data = json.loads(body)["data"]
        self.assertEqual(self.lines_after(self.paydesk.stdout, before, 1), [data["key"]])
        self.assertEqual(data["nodifyurl"], "http://shop.example:888/nodify")
        status, _, reply = self.hand_to_sandbox(data)
        self.assertEqual(status, 400)
        self.assertIn(b"loopback", reply)


class TamperedPayment(PaymentFlow):
    sandbox_args = ("--tamper-signature",)

    def test_paydesk_reports_the_two_signatures(self):
        data = self.request_payment("money=0.01&paytype=1")
        paydesk_before = len(self.paydesk.stdout.data)
        status, headers, _ = self.hand_to_sandbox(data)
        self.assertEqual(status, 303)
        expected, received = self.lines_after(self.paydesk.stdout, paydesk_before, 2)
        self.assertRegex(expected, r"^[0-9a-f]{32}$")
        self.assertEqual(len(received), 32)
        self.assertEqual(sum(a != b for a, b in zip(expected, received)), 1)
        self.assertEqual(self.follow(headers["location"]),
                         (200, CONFIRMATION + "[" + data["orderid"] + "]\n"))


class PaymentWithoutAField(PaymentFlow):
    sandbox_args = ("--omit-field", "pay_payrecords_nodeuuid")

    def test_paydesk_abandons_the_notification(self):
        data = self.request_payment("money=0.01&paytype=1")
        paydesk_before = len(self.paydesk.stdout.data)
        errors_before = len(self.paydesk.stderr.data)
        sandbox_before = len(self.sandbox.stdout.data)
        status, headers, _ = self.hand_to_sandbox(data)
        self.assertEqual(status, 303)
        lines = self.order_lines(self.sandbox.stdout, sandbox_before, data["orderid"], 4)
        self.assertTrue(lines[2].endswith('(without "pay_payrecords_nodeuuid") failed: the '
                                          'merchant closed the connection without answering'),
                        lines[2])
        self.paydesk.stderr.wait_for(lambda d: len(d) > errors_before)
        self.assertRegex(self.paydesk.stderr.data[errors_before:].decode(),
                         r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: '
                         r'missing form field "pay_payrecords_nodeuuid"\n')
        self.assertEqual(self.paydesk.stdout.data[paydesk_before:], b"")
        self.assertEqual(self.follow(headers["location"]),
                         (200, CONFIRMATION + "[" + data["orderid"] + "]\n"))


if __name__ == "__main__":
    unittest.main()
