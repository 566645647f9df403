"""/pay over the wire: exact replies, signatures recomputed here, console lines, large bodies."""
import hashlib
import json
import re
import socket
import unittest

import harness

APPID = "wire-app"
APPKEY = "wire-key"
CONFIG = "[user]\nappid = %s\nappkey = %s\n" % (APPID, APPKEY)
MIB = 1024 * 1024


def signature(money, host, orderid, paytype, scheme=b"http://"):
    parts = [APPID.encode(), APPKEY.encode(), "go商品".encode(), b"key1", b"key2", money,
             scheme + host + b"/nodify", orderid, paytype, scheme + host + b"/returnpage"]
    return hashlib.md5(b"".join(parts)).hexdigest().encode()


def expected_reply(money_json, host, orderid, paytype_json, key):
    return (b'{"code":1,"data":{"appid":"' + APPID.encode() + b'","goodsname":"' +
            "go商品".encode() + b'","key":"' + key + b'","keystring1":"key1",'
            b'"keystring2":"key2","money":"' + money_json + b'","nodifyurl":"http://' + host +
            b'/nodify","orderid":"' + orderid + b'","paytype":"' + paytype_json +
            b'","returnurl":"http://' + host + b'/returnpage"},"msg":"OK","url":""}')


def orderid_of(body):
    found = re.search(rb'"orderid":"([^"]*)"', body)
    return found.group(1) if found else None


def multipart(boundary, parts):
    """parts: (name, value bytes, filename or None)."""
    out = b""
    for name, value, filename in parts:
        disposition = b'form-data; name="' + name + b'"'
        if filename is not None:
            disposition += b'; filename="' + filename + b'"'
        out += b"--" + boundary + b"\r\nContent-Disposition: " + disposition + b"\r\n\r\n"
        out += value + b"\r\n"
    return out + b"--" + boundary + b"--\r\n"


def request_head(method, target, headers, host=b"h:888"):
    lines = [b"%s %s HTTP/1.1" % (method, target), b"Host: " + host, b"Connection: close"]
    lines += [name + b": " + value for name, value in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n"


class Pay(harness.ServedTestCase):
    SERVICE = dict(config=CONFIG, web=None)
    WAIT_FOR_START_LINE = True
    console_lines = 1

    def next_console_line(self):
        """The console line printed since the last call: one per request."""
        Pay.console_lines += 1
        lines = self.service.stdout.wait_for_lines(Pay.console_lines)
        self.assertEqual(len(lines), Pay.console_lines, lines)
        return lines[-1].encode()

    def post(self, target, content_type, body, host=b"h:888", method=b"POST"):
        head = request_head(method, target, [(b"Content-Type", content_type),
                                             (b"Content-Length", b"%d" % len(body))], host)
        return harness.exchange(head + body)

    def check_reply(self, result, money, paytype, host=b"h:888", money_json=None):
        status, headers, body, _ = result
        self.assertEqual(status, 200)
        self.assertIn(("Content-Type", "text/plain; charset=utf-8"), headers)
        orderid = orderid_of(body)
        self.assertRegex(orderid, rb"^[0-9a-f]{32}$")
        key = signature(money, host, orderid, paytype)
        self.assertEqual(body, expected_reply(money if money_json is None else money_json, host,
                                              orderid, paytype, key))
        self.assertEqual(self.next_console_line(), key)
        return orderid, key

    def test_query_values_exact_reply_and_console_line(self):
        result = harness.exchange(request_head(b"GET", b"/pay?money=12.50&paytype=wx+pay", []))
        self.check_reply(result, b"12.50", b"wx pay")

    def test_same_values_twice_give_new_orders(self):
        raw = request_head(b"GET", b"/pay?money=1&paytype=wx", [])
        first = self.check_reply(harness.exchange(raw), b"1", b"wx")
        second = self.check_reply(harness.exchange(raw), b"1", b"wx")
        self.assertNotEqual(first[0], second[0])
        self.assertNotEqual(first[1], second[1])

    def test_absolute_form_target_names_the_host(self):
        result = harness.exchange(request_head(
            b"GET", b"http://pay.example:8080/pay?money=3&paytype=ali", [], host=b"other"))
        self.check_reply(result, b"3", b"ali", host=b"pay.example:8080")

    def test_http10_without_host(self):
        result = harness.exchange(b"GET /pay?money=1 HTTP/1.0\r\n\r\n")
        self.check_reply(result, b"1", b"", host=b"")
        self.assertIn(b'"nodifyurl":"http:///nodify"', result[2])

    def test_head_still_signs(self):
        result = harness.exchange(request_head(b"HEAD", b"/pay?money=1", []), head_only=True)
        status, headers, body, _ = result
        self.assertEqual((status, body), (200, b""))
        self.assertRegex(self.next_console_line(), rb"^[0-9a-f]{32}$")

    def test_urlencoded_body_before_query(self):
        result = self.post(b"/pay?money=q&paytype=qp", b"application/x-www-form-urlencoded",
                           b"money=b%26c;paytype=")
        self.check_reply(result, b"b&c", b"", money_json=b"b\\u0026c")

    def test_multipart_with_a_file_part(self):
        body = multipart(b"----formdata-x", [
            (b"upload", b"--not the boundary\r\nmoney=9\r\n" * 100, b"a.txt"),
            (b"money", b"7.00", None),
            (b"empty", b"", b""),
            (b"paytype", b"bank", None),
        ])
        result = self.post(b"/pay?paytype=first", b'multipart/form-data; boundary="----formdata-x"',
                           body)
        self.check_reply(result, b"7.00", b"first")

    def test_multipart_with_expect_continue_on_get(self):
        body = multipart(b"b", [(b"money", b"5", None)])
        head = request_head(b"GET", b"/pay", [
            (b"Content-Type", b"multipart/form-data; boundary=b"),
            (b"Content-Length", b"%d" % len(body)), (b"Expect", b"100-continue")])
        with harness.connect() as sock:
            sock.sendall(head)
            status, _, _, _ = harness.read_response(sock)
            self.assertEqual(status, 100)
            sock.sendall(body)
            self.check_reply(harness.read_response(sock), b"5", b"")

    def test_malformed_multipart_bodies_are_still_answered(self):
        valid = multipart(b"b", [(b"money", b"5", None)])
        bodies = [
            valid[:-len(b"--b--\r\n")],  # no closing delimiter
            b"--b\r\nContent-Disposition form-data; name=money\r\n\r\n5\r\n--b--\r\n",
            b"--b\r\nX: " + b"h" * 20000 + b"\r\n\r\n5\r\n--b--\r\n",
            b"no boundary anywhere",
        ]
        for body in bodies:
            with self.subTest(body=body[:50]):
                result = self.post(b"/pay?paytype=p", b"multipart/form-data; boundary=b", body)
                self.check_reply(result, b"", b"p")
        for content_type in [b"multipart/form-data", b"multipart/form-data; boundary=\"b",
                             b"multipart/form-data; boundary=" + b"b" * 71]:
            with self.subTest(content_type=content_type):
                self.check_reply(self.post(b"/pay", content_type, valid), b"", b"")

    def test_bad_query_pair_keeps_multipart_unread(self):
        body = multipart(b"b", [(b"money", b"5", None)])
        result = self.post(b"/pay?paytype=p&x=%zz", b"multipart/form-data; boundary=b", body)
        self.check_reply(result, b"", b"p")

    def test_invalid_utf8_money_shown_replaced_signed_raw(self):
        body = multipart(b"b", [(b"money", b"\xff1\xe4\xb8", None)])
        result = self.post(b"/pay", b"multipart/form-data; boundary=b", body)
        self.check_reply(result, b"\xff1\xe4\xb8", b"", money_json=b"\\ufffd1\\ufffd\\ufffd")

    def test_body_cut_short_is_still_answered(self):
        head = request_head(b"POST", b"/pay?money=q", [
            (b"Content-Type", b"application/x-www-form-urlencoded"), (b"Content-Length", b"100")])
        with harness.connect() as sock:
            sock.sendall(head + b"money=b")
            sock.shutdown(socket.SHUT_WR)
            self.check_reply(harness.read_response(sock), b"q", b"")

    # Large bodies stream through while the server's memory stays flat. Not under an emulator:
    # its resident size is not the program's alone, and hundreds of MiB take minutes there.

    def stream(self, target, content_type, pieces, total):
        """Sends a body of total bytes made of pieces (an iterable of bytes) and returns the reply
        and the largest resident size seen while it streamed in, in bytes over the start."""
        harness.exchange(request_head(b"GET", b"/pay", []))
        self.next_console_line()

        def send():
            with harness.connect(timeout=60) as sock:
                sock.sendall(request_head(b"POST", target, [
                    (b"Content-Type", content_type), (b"Content-Length", b"%d" % total)]))
                self.assertEqual(harness.send_pieces(sock, pieces), total)
                return harness.read_response(sock)

        return harness.with_peak_resident_growth(self.service.proc.pid, send, interval=0.005)

    @unittest.skipIf(harness.EMULATED, "memory figures under an emulator")
    def test_large_urlencoded_body_gives_no_body_values(self):
        total = 50 * MIB
        head = b"money=body&pad="

        def pieces():
            yield head
            left = total - len(head)
            block = b"x" * MIB
            while left > 0:
                yield block[:left]
                left -= len(block)

        result, growth = self.stream(b"/pay?money=q&paytype=t", b"application/x-www-form-urlencoded",
                                     pieces(), total)
        self.check_reply(result, b"q", b"t")
        self.assertLess(growth, 60 * MIB)

    @unittest.skipIf(harness.EMULATED, "memory figures under an emulator")
    def test_large_multipart_file_part_streams_through(self):
        boundary = b"big-boundary"
        file_head = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="f"; '
                     b'filename="big.bin"\r\nContent-Type: application/octet-stream\r\n\r\n')
        tail = (b"\r\n--" + boundary + b'\r\nContent-Disposition: form-data; name="money"\r\n\r\n'
                b"8.88\r\n--" + boundary + b"--\r\n")
        file_size = 200 * MIB
        block = (b"\r\n--big-boundar" + b"y" * 49 + b"\r\n") * (MIB // 66) + b"z" * (MIB % 66)

        def pieces():
            yield file_head
            for _ in range(file_size // MIB):
                yield block
            yield tail

        total = len(file_head) + file_size + len(tail)
        result, growth = self.stream(b"/pay?paytype=t", b"multipart/form-data; boundary=" + boundary,
                                     pieces(), total)
        self.check_reply(result, b"8.88", b"t")
        self.assertLess(growth, 60 * MIB)


if __name__ == "__main__":
    unittest.main()
