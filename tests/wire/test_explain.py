"""The signature explainer over the wire: /explain, /explain.json, the event log's links to it,
paydesk-sandbox explain, and the cross-site check on the sandbox's buttons."""
import html
import json
import os
import re
import subprocess
import unittest
import urllib.parse

import harness
import sandbox

FORM = "application/x-www-form-urlencoded"
MERCHANT_PORT = 9102
MERCHANT = "127.0.0.1:%d" % MERCHANT_PORT
KEY = sandbox.APPKEY  # "test-key", 8 bytes
MASK = "‹appkey, 8 bytes›"
NOTIFICATION = {
    "pay_payrecords_nodeuuid": "9b1e2c4d5f60718293a4b5c6d7e8f901",
    "orderid": "o1",
    "paytype": "1",
    "realmoney": "0.01",
    "keystring1": "key1",
    "keystring2": "key2",
}
RIGHT = KEY + "key1key2o1" + NOTIFICATION["pay_payrecords_nodeuuid"] + "10.01"
DIGEST = sandbox.notification_signature(NOTIFICATION)


def form(fields):
    return urllib.parse.urlencode(fields).encode()


class ExplainTest(sandbox.MerchantAndSandbox):
    merchant_port = MERCHANT_PORT

    def ask(self, fields, path="/explain.json", headers=()):
        status, headers, body = self.sandbox.post(form(fields), FORM, path=path, headers=headers)
        return status, headers, body.decode("utf-8")

    def assertNoKey(self, text):
        self.assertNotIn(KEY, text.lower())

    def command(self, *args, stdin=None):
        # Wine hands the program its arguments decoded in the locale's character set.
        env = dict(os.environ, LC_ALL="C.UTF-8") if harness.EMULATED else None
        proc = subprocess.run(
            harness.LAUNCHER + [self.sandbox.exe, "explain", "--config", self.sandbox.config] +
            list(args), input=stdin, capture_output=True, timeout=60, env=env)
        return proc.returncode, proc.stdout.decode("utf-8"), proc.stderr.decode("utf-8")


class KeptInputs(ExplainTest):
    """The page's boxes hold what was posted, for the next try, and never the key."""

    def box(self, page, name):
        found = re.search(r'<textarea name="%s"[^>]*>([^<]*)</textarea>|<input name="%s" '
                          r'value="([^"]*)"' % (name, name), page)
        self.assertIsNotNone(found, name)
        return html.unescape(found.group(1) if found.group(1) is not None else found.group(2))

    def test_each_box_gets_back_what_was_given_the_key_as_its_mark(self):
        rest = "key1key2o1" + NOTIFICATION["pay_payrecords_nodeuuid"] + "10.01"
        cases = [
            ("the text, key marked", {"text": KEY + rest + "\n", "digest": DIGEST.upper()},
             {"text": "‹appkey›" + rest + "\n", "digest": DIGEST.upper(), "text_hex": ""}),
            ("the mark given back", {"text": "‹appkey›" + rest}, {"text": "‹appkey›" + rest}),
            ("hex, without the key", {"text_hex": rest.encode().hex()},
             {"text_hex": rest.encode().hex()}),
            ("hex that spells the key", {"text_hex": (KEY + rest).encode().hex()},
             {"text_hex": ""}),
            ("the key in another case", {"text": KEY.upper() + rest, "digest": KEY},
             {"text": "", "digest": ""}),
            ("the fields pasted", {"fields": "orderid=o1&paytype=1"},
             {"fields": "orderid=o1&paytype=1"}),
        ]
        for name, given, kept in cases:
            with self.subTest(name):
                status, _, page = self.ask(dict(NOTIFICATION, recipe="notification", **given),
                                           path="/explain")
                self.assertEqual(status, 200, page)
                self.assertNoKey(page.replace("‹appkey›", ""))
                for box, value in kept.items():
                    self.assertEqual(self.box(page, box), value)

    def test_the_mark_stands_for_the_key(self):
        _, _, body = self.ask(dict(NOTIFICATION, recipe="notification",
                                   text="‹appkey›" + RIGHT[len(KEY):]))
        self.assertTrue(json.loads(body)["text_check"]["matches"])


class Answers(ExplainTest):
    def test_json_gives_the_parts_the_digest_and_where_a_text_differs(self):
        status, headers, body = self.ask(
            dict(NOTIFICATION, digest=DIGEST.upper(), text=RIGHT + "\n"))
        self.assertEqual((status, headers["content-type"]),
                         (200, "application/json; charset=utf-8"))
        answer = json.loads(body)
        self.assertEqual([p["name"] for p in answer["parts"]],
                         ["appkey", "keystring1", "keystring2", "orderid",
                          "pay_payrecords_nodeuuid", "paytype", "realmoney"])
        self.assertEqual(answer["parts"][0]["shown"], MASK)
        self.assertEqual((answer["digest"], answer["length"]), (DIGEST, len(RIGHT)))
        self.assertEqual(answer["text"], MASK + RIGHT[len(KEY):])
        check = answer["digest_check"]
        self.assertEqual((check["matches"], check["matches_ignoring_case"]), (False, True))
        self.assertIn("upper-case digest", check["reason"])
        text = answer["text_check"]
        self.assertEqual((text["matches"], text["first_difference"], text["length"]),
                         (False, len(RIGHT), len(RIGHT) + 1))
        self.assertIn("a line end (\\x0a) added at the end", text["reason"])
        self.assertEqual(text["shown"], MASK + RIGHT[len(KEY):] + "\\x0a")

    def test_accept_json_on_explain_gives_the_json(self):
        for accept, expected in [("application/json", "application/json; charset=utf-8"),
                                 ("text/html, application/json", "text/html; charset=utf-8")]:
            with self.subTest(accept):
                status, headers, _ = self.ask(NOTIFICATION, path="/explain",
                                              headers=("Accept: " + accept,))
                self.assertEqual((status, headers["content-type"]), (200, expected))

    def test_a_pasted_query_or_json_and_text_in_hex(self):
        body = urllib.parse.urlencode(dict(NOTIFICATION, realmoney="1 000"))
        gbk = "o1".encode() + "商品".encode("gbk")
        for name, fields in [
            ("query", {"fields": body, "text": KEY + "key1key2o1" +
                       NOTIFICATION["pay_payrecords_nodeuuid"] + "11+000"}),
            ("JSON", {"fields": json.dumps(dict(NOTIFICATION, realmoney="1 000")),
                      "text_hex": (KEY + "key1key2o1" + NOTIFICATION["pay_payrecords_nodeuuid"] +
                                   "11+000").encode().hex()}),
        ]:
            with self.subTest(name):
                status, _, body_text = self.ask(fields)
                self.assertEqual(status, 200, body_text)
                self.assertIn('"+" where a space was meant',
                              json.loads(body_text)["text_check"]["reason"])
        fields = dict(NOTIFICATION, orderid="o1商品", recipe="notification",
                      text_hex=(KEY.encode() + b"key1key2" + gbk).hex())
        answer = json.loads(self.ask(fields)[2])
        self.assertIn("GBK", answer["text_check"]["reason"])
        self.assertIn("\\xc9\\xcc", answer["text_check"]["shown"])

    def test_the_page_shows_the_same_answer_escaped(self):
        fields = dict(NOTIFICATION, realmoney="<b>0.01</b>", digest="<i>", text="<u>")
        status, headers, body = self.ask(fields, path="/explain")
        self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
        self.assertIn('<html lang="zh-CN">', body)
        for raw in ("<b>", "<i>", "<u>"):
            self.assertNotIn(raw, body)
        self.assertIn("&lt;b&gt;0.01&lt;/b&gt;", body)
        self.assertIn(html.escape(MASK), body)
        self.assertIn('value="&lt;b&gt;0.01&lt;/b&gt;"', body)  # the box keeps the value
        status, _, body = self.sandbox.post(b"", FORM, path="/explain?recipe=request",
                                            method="GET")
        page = body.decode("utf-8")
        self.assertEqual(status, 200)
        for name in ("appid", "goodsname", "money", "nodifyurl", "returnurl"):
            self.assertIn('name="%s"' % name, page)

    def test_the_key_is_masked_wherever_it_is_posted(self):
        before = len(self.sandbox.stdout.data)
        for path in ("/explain", "/explain.json"):
            for fields in (dict(NOTIFICATION, keystring1=KEY, text=KEY, digest=KEY),
                           dict(NOTIFICATION, keystring1=KEY.upper(), text=KEY.upper() + KEY),
                           {"fields": "orderid=" + KEY, "text": "x" + KEY + "x"}):
                with self.subTest(path=path, fields=fields):
                    status, _, body = self.ask(fields, path=path)
                    self.assertEqual(status, 200)
                    self.assertNoKey(body)
                    self.assertIn("appkey", body)
        code, out, err = self.command("keystring1=" + KEY, "--text", KEY + "\n", "--digest", KEY)
        self.assertEqual(code, 1)
        self.assertNoKey(out + err)
        self.assertIn(MASK, out)
        self.sandbox.stdout.wait_for(lambda data: data.count(b"\n") >= 7)
        console = self.sandbox.stdout.data[before:].decode("utf-8")
        self.assertIn("explain from 127.0.0.1", console)
        self.assertNoKey(console + self.sandbox.stderr.text())

    def test_inputs_are_capped(self):
        cases = [
            ({"orderid": "x" * 4097}, 400),
            ({"text": "x" * 4097}, 400),
            ({"orderid": "x" * 4096}, 200),
            ({"fields": "x" * 16385}, 400),
            ({"text_hex": "a" * 16000, "fields": "orderid=1&" + "a=" * 8000,
              "keystring1": "x" * 4000, "keystring2": "x" * 4000, "text": "x" * 4000,
              "orderid": "y" * 4000, "paytype": "y" * 4000, "realmoney": "y" * 4000,
              "digest": "1" * 4000, "key": "2" * 4000, "recipe": "r" * 4000,
              "pay_payrecords_nodeuuid": "3" * 4000}, 413),
            ({"fields": "{\"a\": 1}"}, 400),
            ({"recipe": "refund"}, 400),
        ]
        for fields, expected in cases:
            with self.subTest(names=sorted(fields), status=expected):
                for path in ("/explain.json", "/explain"):
                    status, _, body = self.ask(fields, path=path)
                    self.assertEqual(status, expected, body[:200])
                    if path.endswith(".json") and expected != 200:
                        self.assertIn("error", json.loads(body))


class KeyPrefixProbe(ExplainTest):
    """A client that guesses the key byte by byte, as one did before: /explain.json with no
    fields signs the key alone, and a guess's answer must not say how much of it is right."""

    def probe(self, guess, fields=None, tail=""):
        status, _, body = self.ask(dict(fields or {}, recipe="notification", text=guess + tail))
        self.assertEqual(status, 200, body)
        answer = json.loads(body)
        del answer["text_check"]["md5"]  # of the guess itself, which the client knows
        return answer

    def test_guesses_wrong_in_the_first_or_the_last_byte_are_answered_alike(self):
        for name, fields, tail in [("key alone", None, ""),
                                   ("with the notification", NOTIFICATION, RIGHT[len(KEY):]),
                                   ("with more after", NOTIFICATION, "key1key2!")]:
            with self.subTest(name):
                answers = []
                for right in range(len(KEY)):  # the first `right` bytes right, then "#"
                    answers.append(self.probe(KEY[:right] + "#" * (len(KEY) - right), fields,
                                              tail))
                for wrong_at in range(len(KEY)):  # all right but one byte
                    answers.append(self.probe(KEY[:wrong_at] + "#" + KEY[wrong_at + 1:], fields,
                                              tail))
                for answer in answers:
                    self.assertEqual(answer, answers[0])
                check = answers[0]["text_check"]
                self.assertEqual((check["first_difference"], check["part"]), (0, "appkey"))
                self.assertIn("key", check["reason"])
                self.assertIn("‹another key, 8 bytes›", check["shown"])
                self.assertNoKey(json.dumps(answers, ensure_ascii=False))
        # only the whole key is told apart, as the right text
        self.assertTrue(json.loads(self.ask({"recipe": "notification", "text": KEY})[2])
                        ["text_check"]["matches"])


class Command(ExplainTest):
    def test_prints_the_answer_with_an_exit_status_for_scripts(self):
        args = ["%s=%s" % item for item in NOTIFICATION.items()]
        code, out, _ = self.command(*args, "--digest", DIGEST, "--text", RIGHT)
        self.assertEqual(code, 0, out)
        self.assertIn("right digest: " + DIGEST, out)
        self.assertIn("your text (%d bytes" % len(RIGHT), out)
        self.assertIn("the right text", out)
        wrong = KEY + "key1" + "o1" + NOTIFICATION["pay_payrecords_nodeuuid"] + "10.01"
        code, out, _ = self.command(*args, "--text", wrong)
        self.assertEqual(code, 1, out)
        self.assertIn('part 3 "keystring2" is missing', out)

    def test_takes_a_pay_reply_data_object_from_a_file_or_standard_input(self):
        request = sandbox.payment_request(orderid="o2")
        path = self.sandbox.tmp + "/request.json"
        with open(path, "w", encoding="utf-8") as f:
            json.dump(request, f, ensure_ascii=False)
        code, out, _ = self.command("--fields-file", path)
        self.assertEqual(code, 0, out)
        self.assertIn("recipe: request signature", out)
        self.assertIn("your key: %s matches" % request["key"], out)
        self.assertIn('3  goodsname               "go商品" (8 bytes)', out)
        code, out, _ = self.command("--fields-file", "-", "--digest", request["key"].upper(),
                                    stdin=json.dumps(request).encode())
        self.assertEqual(code, 1, out)
        self.assertIn("upper-case digest", out)

    def test_names_a_text_that_powershell_wrote(self):
        path = self.sandbox.tmp + "/hashed.txt"
        with open(path, "wb") as f:  # what $text > hashed.txt writes in Windows PowerShell 5.1
            f.write(b"\xff\xfe" + (RIGHT + "\r\n").encode("utf-16-le"))
        args = ["%s=%s" % item for item in NOTIFICATION.items()]
        code, out, _ = self.command(*args, "--text-file", path)
        self.assertEqual(code, 1, out)
        self.assertIn("the text is UTF-16LE with a byte-order mark (\\xff\\xfe)", out)
        self.assertIn("[IO.File]::WriteAllText", out)
        self.assertIn("iconv -f UTF-16LE -t UTF-8", out)
        self.assertIn("right text with a line end (\\x0d\\x0a) added at the end", out)
        self.assertIn("‹appkey in UTF-16, 18 bytes›", out)
        self.assertNotIn("t\\x00-\\x00k", out)

    def test_arguments_beyond_ascii_are_taken_as_utf8(self):
        # On Windows too, where main's argv would hold the ANSI code page's bytes ("go??").
        request = sandbox.payment_request(orderid="o3")
        code, out, _ = self.command(*("%s=%s" % item for item in request.items()))
        self.assertEqual(code, 0, out)
        self.assertIn('3  goodsname               "go商品" (8 bytes)', out)
        self.assertIn("your key: %s matches" % request["key"], out)

    def test_refuses_what_it_cannot_use(self):
        for args, message in [(["orderld=1"], 'unknown field "orderld"'),
                              (["--text-hex", "zz"], "text_hex"),
                              (["--fields-file", "/nonexistent"], "cannot read"),
                              (["nothing"], "is not NAME=VALUE")]:
            with self.subTest(args):
                code, out, err = self.command(*args)
                self.assertEqual(code, 2, out)
                self.assertIn(message, err)


class FromTheEventLog(ExplainTest):
    def test_each_event_links_to_its_notification_explained(self):
        fields = sandbox.payment_request(orderid="linked", merchant=MERCHANT)
        status, _, _ = self.sandbox.post(form(fields), FORM)
        self.assertEqual(status, 303)
        self.merchant.requests.get(timeout=20)
        status, _, body = self.sandbox.post(b"", FORM, path="/events", method="GET")
        links = re.findall(r'<a href="(/explain\?[^"]*)">', body.decode("utf-8"))
        self.assertTrue(links)
        target = html.unescape(links[0])
        query = dict(urllib.parse.parse_qsl(target.split("?", 1)[1]))
        self.assertEqual((query["recipe"], query["orderid"]), ("notification", "linked"))
        events = json.loads(self.sandbox.post(b"", FORM, path="/events.json", method="GET")[2])
        status, _, body = self.sandbox.post(b"", FORM, path=target, method="GET")
        page = body.decode("utf-8")
        self.assertEqual(status, 200)
        self.assertIn(events["events"][0]["signature"], page)
        self.assertIn("一致", page)
        self.assertNoKey(page)


class CrossSitePosts(ExplainTest):
    def test_the_buttons_refuse_a_post_from_another_site(self):
        fields = sandbox.payment_request(orderid="held", merchant=MERCHANT)
        self.sandbox.post(form(fields), FORM)
        self.merchant.requests.get(timeout=20)
        event = json.loads(self.sandbox.post(b"", FORM, path="/events.json", method="GET")[2])
        event_id = event["events"][0]["id"]
        for headers in [("Origin: http://evil.example",), ("Origin: null",),
                        ("Origin: http://127.0.0.1:888",), ("Sec-Fetch-Site: cross-site",),
                        ("Sec-Fetch-Site: same-site", "Origin: http://127.0.0.1:8999")]:
            with self.subTest(headers):
                for path, body in (("/events/resend", {"id": event_id}),
                                   ("/checkout", {"token": "0" * 32, "outcome": "pay"})):
                    status, _, _ = self.sandbox.post(form(body), FORM, path=path, headers=headers)
                    self.assertEqual(status, 403, path)
        self.assertTrue(self.merchant.requests.empty(), "a refused resend was sent")
        for headers in [(), ("Origin: http://127.0.0.1:%d" % self.sandbox.port,
                             "Sec-Fetch-Site: same-origin")]:
            with self.subTest(headers):
                status, _, _ = self.sandbox.post(form({"id": event_id}), FORM,
                                                 path="/events/resend", headers=headers)
                self.assertEqual(status, 303)
                self.merchant.requests.get(timeout=20)


if __name__ == "__main__":
    unittest.main()
