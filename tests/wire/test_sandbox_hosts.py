"""The sandbox answers only to its own names: a page on another name that resolves to this machine
(DNS rebinding) reaches none of its routes, and the cross-site checks compare Origin with those
names, never with the request's own Host."""
import json
import queue
import socket
import unittest
import urllib.parse

import harness
import sandbox

FORM = "application/x-www-form-urlencoded"
MERCHANT_PORT = 9103
MERCHANT = "127.0.0.1:%d" % MERCHANT_PORT
PORT = sandbox.PORT

# Every route, with what a rebinding page would send to it.
ROUTES = [
    ("GET", "/", b""),
    ("GET", "/events", b""),
    ("GET", "/events.json", b""),
    ("POST", "/events/resend", b"id=1"),
    ("GET", "/explain", b""),
    ("GET", "/explain.json", b""),
    ("POST", "/explain.json", b"orderid=o1"),
    ("POST", "/gateway", b""),  # the body is filled with a genuine request below
    ("POST", "/checkout", b"token=" + b"0" * 32 + b"&outcome=pay"),
    ("GET", "/favicon.ico", b""),
    ("GET", "/no-such-page", b""),
]


def request(method, target, host, headers=(), body=b"", port=PORT):
    """One request with the given Host line (None: no Host); (status, headers dict, body)."""
    lines = ["%s %s HTTP/1.1" % (method, target)]
    if host is not None:
        lines.append("Host: " + host)
    lines += ["Connection: close", "Content-Type: " + FORM,
              "Content-Length: %d" % len(body)] + list(headers)
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
    with socket.create_connection(("127.0.0.1", port), timeout=30) as sock:
        sock.sendall(raw)
        status, headers, body, _ = harness.read_response(harness.Connection(sock))
    return status, {name.lower(): value for name, value in headers}, body


class HostTest(sandbox.MerchantAndSandbox):
    merchant_port = MERCHANT_PORT

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # One held notification, so that a resend would have something to send.
        fields = sandbox.payment_request(orderid="held", merchant=MERCHANT)
        status, _, _ = cls.sandbox.post(urllib.parse.urlencode(fields).encode(), FORM)
        assert status == 303
        cls.merchant.requests.get(timeout=20)
        cls.gateway_body = urllib.parse.urlencode(
            sandbox.payment_request(orderid="rebound", merchant=MERCHANT)).encode()

    def body_for(self, path, body):
        return self.gateway_body if path == "/gateway" else body

    def assertNothingSent(self):
        with self.assertRaises(queue.Empty):
            self.merchant.requests.get(timeout=0.3)


class ForeignHosts(HostTest):
    def test_every_route_refuses_a_host_that_does_not_name_the_sandbox(self):
        foreign = ["attacker.example:%d" % PORT, "ATTACKER.example:%d" % PORT,
                   "localhost.attacker.example:%d" % PORT, "127.0.0.1.nip.io:%d" % PORT,
                   "10.0.0.1:%d" % PORT, "127.0.0.1:%d" % (PORT + 1), "127.0.0.1",
                   "localhost", "127.1:%d" % PORT, "[::2]:%d" % PORT, "localhost.:%d" % PORT,
                   "sandbox.test:%d" % PORT]
        for host in foreign:
            for method, path, body in ROUTES:
                # as the rebinding page's own browser sends it: Origin and Host agree
                for headers in [(), ("Origin: http://" + host, "Sec-Fetch-Site: same-origin")]:
                    with self.subTest(host=host, path=path, origin=bool(headers)):
                        before = len(self.sandbox.stdout.data)
                        status, reply_headers, reply = request(
                            method, path, host, headers, self.body_for(path, body))
                        self.assertEqual(status, 421, reply[:200])
                        text = reply.decode("utf-8")
                        self.assertIn("localhost:%d" % PORT, text)
                        self.assertIn("--allow-host NAME", text)
                        self.assertEqual(reply_headers["content-type"],
                                         "text/plain; charset=utf-8")
                        self.assertNotIn("checkout", text)
                        self.assertFalse(any(name.startswith("access-control-")
                                             for name in reply_headers))
                        self.sandbox.stdout.wait_for(lambda d: b"does not name the sandbox"
                                                     in d[before:])
        self.assertNothingSent()
        events = json.loads(request("GET", "/events.json", "127.0.0.1:%d" % PORT)[2])["events"]
        self.assertEqual([e["orderid"] for e in events], ["held"])  # no resend, no payment

    def test_the_refusal_is_a_misdirected_request(self):
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as sock:
            sock.sendall(b"GET /events.json HTTP/1.1\r\nHost: attacker.example:%d\r\n"
                         b"Connection: close\r\n\r\n" % PORT)
            head = harness.read_response(harness.Connection(sock))[3]
        self.assertTrue(head.startswith(b"HTTP/1.1 421 Misdirected Request\r\n"), head)

    def test_an_absolute_target_names_the_host_too(self):
        status, _, _ = request("GET", "http://attacker.example:%d/events.json" % PORT,
                               "127.0.0.1:%d" % PORT)
        self.assertEqual(status, 421)
        status, _, _ = request("GET", "http://127.0.0.1:%d/events.json" % PORT,
                               "attacker.example:%d" % PORT)
        self.assertEqual(status, 200)

    def test_the_names_of_this_machine_are_served(self):
        for host in ["127.0.0.1:%d" % PORT, "localhost:%d" % PORT, "LocalHost:%d" % PORT,
                     "127.0.0.2:%d" % PORT, "[::1]:%d" % PORT]:
            for method, path, body in ROUTES:
                if method == "POST" and path in ("/events/resend", "/gateway"):
                    continue  # they act; below
                with self.subTest(host=host, path=path):
                    status, headers, _ = request(method, path, host, (), body)
                    self.assertIn(status, (200, 400, 404, 405), path)
                    self.assertFalse(any(name.startswith("access-control-") for name in headers))
        status, _, _ = request("POST", "/gateway", "localhost:%d" % PORT, (), self.gateway_body)
        self.assertEqual(status, 303)
        self.assertEqual(self.merchant.requests.get(timeout=20)[1], "/nodify")

    def test_http_1_0_without_a_host_is_refused(self):
        lines = "GET /events.json HTTP/1.0\r\n\r\n"
        with socket.create_connection(("127.0.0.1", PORT), timeout=30) as sock:
            sock.sendall(lines.encode())
            status = harness.read_response(harness.Connection(sock))[0]
        self.assertEqual(status, 421)


class RebindingOrigins(HostTest):
    def test_the_buttons_and_the_explainer_refuse_an_origin_that_is_not_the_sandboxs(self):
        """Host names the sandbox (a loopback address), Origin the other site: refused, whatever
        Host says; the request's own Host is not what Origin is compared with."""
        event_id = json.loads(request("GET", "/events.json",
                                      "127.0.0.1:%d" % PORT)[2])["events"][0]["id"]
        acting = [("/events/resend", ("id=%d" % event_id).encode()),
                  ("/checkout", b"token=" + b"0" * 32 + b"&outcome=pay"),
                  ("/explain.json", b"orderid=o1"), ("/explain", b"orderid=o1")]
        for origin in ["http://attacker.example:%d" % PORT, "http://127.0.0.1.nip.io:%d" % PORT,
                       "http://127.0.0.1:888", "null", "https://127.0.0.1:%d" % PORT]:
            for host in ["127.0.0.1:%d" % PORT, "localhost:%d" % PORT]:
                for path, body in acting:
                    with self.subTest(origin=origin, host=host, path=path):
                        status, headers, _ = request("POST", path, host, ("Origin: " + origin,),
                                                     body)
                        self.assertEqual(status, 403)
        self.assertNothingSent()
        # Another of the sandbox's own names is its own origin.
        for origin in ["http://localhost:%d" % PORT, "http://127.0.0.1:%d" % PORT]:
            with self.subTest(origin=origin):
                status, _, _ = request("POST", "/events/resend", "127.0.0.1:%d" % PORT,
                                       ("Origin: " + origin, "Sec-Fetch-Site: same-origin"),
                                       ("id=%d" % event_id).encode())
                self.assertEqual(status, 303)
                self.merchant.requests.get(timeout=20)
                status, _, reply = request("POST", "/explain.json", "localhost:%d" % PORT,
                                           ("Origin: " + origin,), b"orderid=o1")
                self.assertEqual(status, 200)
                self.assertIn("digest", json.loads(reply))

    def test_the_gateway_takes_the_merchants_site(self):
        """The merchant's page posts the payment form across origins, as to the real platform."""
        status, _, _ = request("POST", "/gateway", "127.0.0.1:%d" % PORT,
                               ("Origin: http://127.0.0.1:888", "Sec-Fetch-Site: same-site"),
                               self.gateway_body)
        self.assertEqual(status, 303)
        self.merchant.requests.get(timeout=20)


class AllowedHost(HostTest):
    args = ("--allow-host", "sandbox.test", "--allow-host", "Shop.Test:9000")

    def test_an_allowed_name_is_served_and_is_an_origin_of_the_sandbox(self):
        for host in ["sandbox.test:%d" % PORT, "SANDBOX.TEST:%d" % PORT, "shop.test:9000"]:
            with self.subTest(host):
                status, _, _ = request("GET", "/events.json", host)
                self.assertEqual(status, 200)
                status, _, _ = request("POST", "/explain.json", "127.0.0.1:%d" % PORT,
                                       ("Origin: http://" + host,), b"orderid=o1")
                self.assertEqual(status, 200)
        for host in ["shop.test:%d" % PORT, "sandbox.test:9000", "attacker.example:%d" % PORT]:
            with self.subTest(host):
                status, _, body = request("GET", "/events.json", host)
                self.assertEqual(status, 421)
                self.assertIn(b"sandbox.test:%d, Shop.Test:9000" % PORT, body)


class AllowHostOption(unittest.TestCase):
    def test_refuses_what_is_not_a_host_name(self):
        for name in ["http://sandbox.test", "a b", "sandbox.test:x", ""]:
            with self.subTest(name):
                proc = sandbox.Sandbox(("--allow-host", name))
                try:
                    proc.start(wait=False)
                    self.assertEqual(proc.proc.wait(timeout=20), 2)
                    proc.stderr.wait_for(lambda d: b"--allow-host" in d)
                finally:
                    proc.stop()


if __name__ == "__main__":
    unittest.main()
