"""Starts paydesk-sandbox, the stand-in payment platform, and plays a merchant for it to call.

Environment: PAYDESK_SANDBOX_BIN (the executable; default: beside PAYDESK_BIN), PAYDESK_LAUNCHER as
for harness.
"""
import hashlib
import http.server
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

import harness

BIN = os.environ.get("PAYDESK_SANDBOX_BIN",
                     os.path.join(os.path.dirname(harness.BIN), "paydesk-sandbox"))
PORT = 8999
APPID = "test-app"
APPKEY = "test-key"
FORM = "application/x-www-form-urlencoded"
JSON = "application/json"
BROWSER = ("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",)


def as_form(fields):
    return urllib.parse.urlencode(fields).encode()


def request_signature(fields, appid=APPID, appkey=APPKEY):
    parts = [appid, appkey] + [fields[name] for name in (
        "goodsname", "keystring1", "keystring2", "money", "nodifyurl", "orderid", "paytype",
        "returnurl")]
    return hashlib.md5("".join(parts).encode("utf-8")).hexdigest()


def notification_signature(fields, appkey=APPKEY):
    parts = [appkey] + [fields[name] for name in (
        "keystring1", "keystring2", "orderid", "pay_payrecords_nodeuuid", "paytype",
        "realmoney")]
    return hashlib.md5("".join(parts).encode("utf-8")).hexdigest()


def payment_request(orderid="5d41402abc4b2a76b9719d911017c592", merchant="127.0.0.1:888",
                    **overrides):
    """The "data" object that paydesk's /pay would hand out, signed here."""
    fields = {
        "appid": APPID,
        "goodsname": "go商品",
        "keystring1": "key1",
        "keystring2": "key2",
        "money": "0.01",
        "nodifyurl": "http://%s/nodify" % merchant,
        "orderid": orderid,
        "paytype": "1",
        "returnurl": "http://%s/returnpage" % merchant,
    }
    fields.update(overrides)
    fields.setdefault("key", request_signature(fields))
    return fields


class Sandbox(harness.Program):
    """The sandbox started from a temporary directory with its own config.ini."""

    def __init__(self, args=(), config=harness.DEFAULT_CONFIG, port=PORT):
        self.tmp = tempfile.mkdtemp(prefix="paydesk-sandbox-")
        self.exe = os.path.join(self.tmp, os.path.basename(BIN))
        shutil.copy2(BIN, self.exe)
        self.config = os.path.join(self.tmp, "config.ini")
        if config is not None:
            with open(self.config, "w", encoding="utf-8") as f:
                f.write(config)
        self.port = port
        self.args = ["--config", self.config, "--listen", "127.0.0.1:%d" % port] + list(args)
        self.proc = None

    def start(self, wait=True):
        self.proc = subprocess.Popen(
            harness.LAUNCHER + [self.exe] + self.args, cwd=self.tmp, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stdout = harness.Output(self.proc.stdout)
        self.stderr = harness.Output(self.proc.stderr)
        if wait:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                if self.proc.poll() is not None:
                    raise RuntimeError("sandbox exited with %s: %s" % (
                        self.proc.returncode, self.stderr.text()))
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                    self.stdout.wait_for_lines(1)  # the start line follows the listening
                    return self
                except OSError:
                    time.sleep(0.02)
            raise RuntimeError("sandbox did not start listening")
        return self

    def stop(self):
        self.end()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def post(self, body, content_type, path="/gateway", method="POST", headers=()):
        """One request; (status, headers dict with lower-case names, body). headers: more
        "Name: value" lines."""
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1:%d" % self.port,
                 "Connection: close", "Content-Type: " + content_type,
                 "Content-Length: %d" % len(body)] + list(headers)
        raw = ("\r\n".join(lines) + "\r\n\r\n").encode() + body
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as sock:
            sock.sendall(raw)
            status, headers, body, self.last_head = harness.read_response(harness.Connection(sock))
        return status, {name.lower(): value for name, value in headers}, body


class FakeMerchant:
    """An HTTP server on this machine that records each request and answers with status."""

    def __init__(self, port=9100, status=200):
        self.requests = queue.Queue()
        self.status = status
        merchant = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                merchant.requests.put((self.command, self.path, self.headers, body))
                self.send_response(merchant.status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_POST

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class MerchantAndSandbox(unittest.TestCase):
    """A recording merchant on merchant_port and a sandbox started with args, for each class."""
    merchant_port = 9100
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.merchant = FakeMerchant(cls.merchant_port)
        cls.sandbox = Sandbox(cls.args).start()

    @classmethod
    def tearDownClass(cls):
        cls.sandbox.stop()
        cls.merchant.stop()
