"""The payment platform sandbox against the real paydesk and against a recording merchant."""
import json
import queue
import re
import unittest
import urllib.parse

import harness
import sandbox
from sandbox import FORM, JSON, as_form

OK_LINE = "成功校验通知到账"
CONFIRMATION = "成功支付返回订单号: ".encode("utf-8")
FAKE_PORT = 9100


def as_json(fields):
    return json.dumps(fields, ensure_ascii=False).encode("utf-8")



class SandboxTest(unittest.TestCase):
    sandbox_args = ()

    @classmethod
    def setUpClass(cls):
        cls.paydesk = harness.Service(web=None).start()
        cls.paydesk.stdout.wait_for_lines(1)  # the start line, before any test counts lines
        cls.sandbox = sandbox.Sandbox(cls.sandbox_args).start()
        cls.merchant = sandbox.FakeMerchant(FAKE_PORT)

    @classmethod
    def tearDownClass(cls):
        cls.merchant.stop()
        cls.sandbox.stop()
        cls.paydesk.stop()

    def new_lines(self, output, before, count):
        output.wait_for(lambda d: d[before:].count(b"\n") >= count)
        return output.data[before:].decode("utf-8").splitlines()

    def pay(self, fields, encode=as_json, content_type=JSON):
        """Posts fields to the gateway; returns the reply and the lines both programs printed."""
        sandbox_before = len(self.sandbox.stdout.data)
        paydesk_before = len(self.paydesk.stdout.data)
        reply = self.sandbox.post(encode(fields), content_type)
        return reply, sandbox_before, paydesk_before


class GenuinePayments(SandboxTest):
    def test_a_genuine_request_notifies_paydesk_and_sends_the_buyer_back(self):
        for name, encode, content_type in [("json", as_json, JSON), ("form", as_form, FORM),
                                           ("json with charset", as_json,
                                            "application/json; charset=utf-8")]:
            with self.subTest(name):
                orderid = "order-" + name.replace(" ", "-")
                fields = sandbox.payment_request(orderid=orderid)
                (status, headers, body), s_before, p_before = self.pay(fields, encode,
                                                                       content_type)
                returnpage = "http://127.0.0.1:888/returnpage?orderid=" + orderid
                self.assertEqual((status, headers["location"]), (303, returnpage))
                self.assertEqual(headers["content-length"], "0")
                self.assertTrue(self.sandbox.last_head.startswith(b"HTTP/1.1 303 See Other\r\n"))
                self.assertEqual(self.new_lines(self.paydesk.stdout, p_before, 1), [OK_LINE])
                lines = self.new_lines(self.sandbox.stdout, s_before, 4)
                self.assertRegex(lines[0], r'^payment request from 127\.0\.0\.1:\d+: orderid "%s", '
                                           r'money "0\.01", paytype "1"$' % orderid)
                self.assertEqual(lines[1:], [
                    'order "%s": signature ok' % orderid,
                    'order "%s": notification sent to http://127.0.0.1:888/nodify: merchant '
                    'answered 200 OK' % orderid,
                    'order "%s": buyer redirected to %s' % (orderid, returnpage),
                ])
                status, _, page = harness.get("/returnpage?orderid=" + orderid)
                self.assertEqual(page, CONFIRMATION + b"[" + orderid.encode() + b"]\n")

    def test_the_notification_carries_the_request_signed_with_the_notification_recipe(self):
        fields = sandbox.payment_request(
            orderid="o&1 中", merchant="127.0.0.1:%d" % FAKE_PORT, money="12.50",
            paytype="扫码", keystring1="k1 & =", keystring2="")
        seen = set()
        for _ in range(2):
            status, headers, _ = self.sandbox.post(as_json(fields), JSON)
            self.assertEqual(status, 303)
            self.assertEqual(headers["location"],
                             "http://127.0.0.1:%d/returnpage?orderid=o%%261%%20%%E4%%B8%%AD"
                             % FAKE_PORT)
            method, path, request_headers, body = self.merchant.requests.get(timeout=10)
            self.assertEqual((method, path), ("POST", "/nodify"))
            self.assertEqual(request_headers["Host"], "127.0.0.1:%d" % FAKE_PORT)
            self.assertEqual(request_headers["Content-Type"], FORM)
            pairs = urllib.parse.parse_qsl(body.decode(), keep_blank_values=True,
                                           strict_parsing=True)
            self.assertEqual([name for name, _ in pairs], [
                "pay_payrecords_nodeuuid", "orderid", "paytype", "realmoney", "keystring1",
                "keystring2", "key"])
            notification = dict(pairs)
            self.assertRegex(notification["pay_payrecords_nodeuuid"], r"^[0-9a-f]{32}$")
            seen.add(notification["pay_payrecords_nodeuuid"])
            self.assertEqual(
                (notification["orderid"], notification["paytype"], notification["realmoney"],
                 notification["keystring1"], notification["keystring2"]),
                ("o&1 中", "扫码", "12.50", "k1 & =", ""))
            self.assertEqual(notification["key"], sandbox.notification_signature(notification))
        self.assertEqual(len(seen), 2, "each payment gets a fresh payment record id")

    def test_the_merchants_answer_or_failure_is_reported(self):
        cases = [
            ("merchant fails", FAKE_PORT, 500, "merchant answered 500 Internal Server Error"),
            ("nobody listening", 9199, None, "failed: Connection refused"),
        ]
        for name, port, status, report in cases:
            with self.subTest(name):
                if status is not None:
                    self.merchant.status = status
                fields = sandbox.payment_request(orderid=name.replace(" ", "-"),
                                                 merchant="127.0.0.1:%d" % port)
                before = len(self.sandbox.stdout.data)
                reply = self.sandbox.post(as_json(fields), JSON)
                self.merchant.status = 200
                self.assertEqual(reply[0], 303)
                lines = self.new_lines(self.sandbox.stdout, before, 4)
                if harness.EMULATED and status is None:
                    self.assertIn(" failed: ", lines[2])  # the system's text is the emulator's
                else:
                    self.assertTrue(lines[2].endswith(report), lines[2])
        while not self.merchant.requests.empty():
            self.merchant.requests.get()


class Refusals(SandboxTest):
    def test_refused_requests_call_nobody(self):
        fake = "127.0.0.1:%d" % FAKE_PORT
        genuine = sandbox.payment_request(merchant=fake)
        wrong_key = dict(genuine, key=genuine["key"][:-1] + ("1" if genuine["key"][-1] == "0"
                                                                  else "0"))
        no_key = {k: v for k, v in genuine.items() if k != "key"}
        other_app = sandbox.payment_request(merchant=fake, appid="other-app")
        signed_by_other_key = dict(genuine, key=sandbox.request_signature(genuine,
                                                                          appkey="other-key"))
        off_machine = sandbox.payment_request(nodifyurl="http://10.1.2.3:888/nodify")
        by_name = sandbox.payment_request(nodifyurl="http://example.com/nodify")
        https = sandbox.payment_request(nodifyurl="https://127.0.0.1:888/nodify")
        bad_return = sandbox.payment_request(merchant=fake, returnurl="javascript:alert(1)")
        whole_reply = {"code": 1, "data": genuine, "msg": "OK", "url": ""}
        cases = [
            # name, body, content type, status, text in the reply
            ("changed key", as_json(wrong_key), JSON, 403, "signature mismatch"),
            ("upper-case key", as_json(dict(genuine, key=genuine["key"].upper())), JSON, 403,
             "signature mismatch"),
            ("key of another appkey", as_form(signed_by_other_key), FORM, 403,
             "signature mismatch"),
            ("tampered money", as_json(dict(genuine, money="100.00")), JSON, 403,
             "signature mismatch"),
            ("no key", as_json(no_key), JSON, 400, 'missing field "key"'),
            ("no key in a form", as_form(no_key), FORM, 400, 'missing field "key"'),
            ("another appid", as_json(other_app), JSON, 403, 'appid "other-app"'),
            ("nodifyurl off this machine", as_json(off_machine), JSON, 400, "loopback"),
            ("nodifyurl by name", as_json(by_name), JSON, 400, "loopback"),
            ("nodifyurl over https", as_json(https), JSON, 400, "http://"),
            ("returnurl not http", as_json(bad_return), JSON, 400, "returnurl"),
            ("the whole reply", json.dumps(whole_reply).encode(), JSON, 400, '"data" object'),
            ("malformed JSON", b'{"appid":', JSON, 400, "JSON at byte"),
            ("JSON over 1 MB", b'{"a":"' + b"x" * (1024 * 1024) + b'"}', JSON, 413,
             "over 65536 bytes"),
            ("JSON over 64 KiB", b'{"a":"' + b"x" * 65530 + b'"}', JSON, 413, "over 65536 bytes"),
            ("JSON sent as text", as_json(genuine), "text/plain", 400, 'missing field "appid"'),
        ]
        for name, body, content_type, status, text in cases:
            with self.subTest(name):
                before = len(self.sandbox.stdout.data)
                reply_status, headers, reply = self.sandbox.post(body, content_type)
                self.assertEqual(reply_status, status, reply)
                self.assertIn(text, reply.decode("utf-8"))
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
                self.assertNotIn("location", headers)
                self.sandbox.stdout.wait_for(lambda d: b"refused: " in d[before:])
                refusal = self.sandbox.stdout.data[before:].decode().splitlines()[-1]
                self.assertIn(" refused: ", refusal)
                self.assertIn(text, refusal)
        with self.assertRaises(queue.Empty):
            self.merchant.requests.get(timeout=0.5)

    def test_only_post_reaches_the_gateway(self):
        status, headers, _ = self.sandbox.post(b"", FORM, method="GET")
        self.assertEqual((status, headers["allow"]), (405, "POST, HEAD, OPTIONS"))
        status, _, body = self.sandbox.post(b"", FORM, path="/", method="GET")
        self.assertEqual(status, 200)
        self.assertIn(b"/gateway", body)

    def test_mismatch_shows_both_signatures_on_the_console(self):
        fields = sandbox.payment_request(orderid="mm", key="0" * 32)
        before = len(self.sandbox.stdout.data)
        self.sandbox.post(as_json(fields), JSON)
        lines = self.new_lines(self.sandbox.stdout, before, 3)
        self.assertEqual(lines[1], 'order "mm": signature mismatch: expected %s, received "%s"'
                         % (sandbox.request_signature(fields), "0" * 32))


class TamperedNotifications(SandboxTest):
    sandbox_args = ("--tamper-signature",)

    def test_paydesk_prints_the_expected_and_the_tampered_key(self):
        fields = sandbox.payment_request(orderid="tampered")
        (status, headers, _), s_before, p_before = self.pay(fields)
        self.assertEqual(status, 303)
        expected, received = self.new_lines(self.paydesk.stdout, p_before, 2)
        self.assertRegex(expected, r"^[0-9a-f]{32}$")
        self.assertRegex(received, r"^[0-9a-f]{32}$")
        self.assertEqual(sum(a != b for a, b in zip(expected, received)), 1)
        lines = self.new_lines(self.sandbox.stdout, s_before, 4)
        self.assertEqual(lines[2], 'order "tampered": notification sent to '
                         'http://127.0.0.1:888/nodify (key tampered): merchant answered 200 OK')


class OmittedField(SandboxTest):
    sandbox_args = ("--omit-field", "realmoney")

    def test_paydesk_drops_the_connection_and_logs_the_missing_field(self):
        fields = sandbox.payment_request(orderid="short")
        err_before = len(self.paydesk.stderr.data)
        (status, headers, _), s_before, p_before = self.pay(fields)
        self.assertEqual((status, headers["location"]),
                         (303, "http://127.0.0.1:888/returnpage?orderid=short"))
        lines = self.new_lines(self.sandbox.stdout, s_before, 4)
        self.assertEqual(lines[2], 'order "short": notification to http://127.0.0.1:888/nodify '
                         '(without "realmoney") failed: the merchant closed the connection '
                         'without answering')
        self.paydesk.stderr.wait_for(lambda d: len(d) > err_before)
        self.assertRegex(self.paydesk.stderr.data[err_before:].decode(),
                         r'^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: panic serving 127\.0\.0\.1:\d+: '
                         r'missing form field "realmoney"\n')
        self.assertEqual(self.paydesk.stdout.data[p_before:], b"")


class StartUp(unittest.TestCase):
    def test_refuses_to_listen_off_loopback(self):
        for address in ["0.0.0.0:8999", "[::]:8999", "10.0.0.1:8999"]:
            with self.subTest(address):
                box = sandbox.Sandbox()
                box.args += ["--listen", address]
                try:
                    box.start(wait=False)
                    self.assertEqual(box.wait_exit(), 2)
                    self.assertIn("loopback", box.stderr.text())
                finally:
                    box.stop()

    def test_refuses_unknown_omitted_fields(self):
        box = sandbox.Sandbox(["--omit-field", "money"])
        try:
            box.start(wait=False)
            self.assertEqual(box.wait_exit(), 2)
            self.assertIn("realmoney", box.stderr.text())
        finally:
            box.stop()

    def test_stops_without_its_configuration(self):
        box = sandbox.Sandbox(config=None)
        try:
            box.start(wait=False)
            self.assertEqual(box.wait_exit(), 2)
            self.assertIn("panic: open " + box.config, box.stderr.text())
        finally:
            box.stop()

    def test_announces_its_address_and_mode(self):
        box = sandbox.Sandbox(["--omit-field", "key", "--tamper-signature"], port=9002).start()
        try:
            box.stdout.wait_for(lambda d: b"\n" in d)
            self.assertEqual(box.stdout.lines()[0],
                             'payment sandbox for appid "test-app" listening on '
                             'http://127.0.0.1:9002/gateway with tampered notification keys, '
                             'without key')
        finally:
            box.stop()


if __name__ == "__main__":
    unittest.main()
