"""nginx with deploy/nginx/paydesk.conf in front of two paydesk instances, reached over HTTPS.

Each instance runs in a network namespace of its own, joined to this run's namespace by a veth
pair; nginx runs here with the sample configuration, in which only the instance addresses, the
certificate and the log folder are replaced. Run by tests/deploy/run, which gives the whole run a
private network namespace.
"""
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wire"))
import harness  # noqa: E402

SAMPLE = os.path.join(harness.SOURCE_DIR, "deploy", "nginx", "paydesk.conf")
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
SITE = "shop.example.com"  # the server_name of the sample
SAMPLE_CERT = "/etc/ssl/certs/shop.example.com.pem"
SAMPLE_KEY = "/etc/ssl/private/shop.example.com.key"
SAMPLE_LOGS = "/var/log/nginx/"
APPID, APPKEY = "test-app", "test-key"  # harness.DEFAULT_CONFIG, the same on every instance
OK_LINE = "成功校验通知到账"
PORT = 888

# Started through this, a child is killed when the test's process ends, however it ends: a killed
# run leaves no process behind, and so no namespace.
DIE_WITH_PARENT = ["setpriv", "--pdeathsig", "KILL", "--"]


def run(*args):
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s%s" % (" ".join(args), result.stdout, result.stderr))
    return result.stdout


def md5(*parts):
    return hashlib.md5("".join(parts).encode()).hexdigest()


class Namespace:
    """A network namespace held by a sleeping process, linked to this one by a veth pair."""

    def __init__(self, index):
        self.holder = subprocess.Popen(
            DIE_WITH_PARENT + ["unshare", "-n", "--", "sh", "-c", "echo; exec sleep infinity"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.holder.stdout.readline()  # the namespace exists once the shell runs
        self.path = "/proc/%d/ns/net" % self.holder.pid
        self.address = "10.88.%d.2" % index
        outside = "pdv%d" % index
        run("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns",
            str(self.holder.pid))
        run("ip", "address", "add", "10.88.%d.1/24" % index, "dev", outside)
        run("ip", "link", "set", outside, "up")
        for command in (["address", "add", self.address + "/24", "dev", "eth0"],
                        ["link", "set", "eth0", "up"], ["link", "set", "lo", "up"]):
            run("nsenter", "--net=" + self.path, "ip", *command)

    def established_peers(self):
        """The remote ports of the established connections to port 888 in this namespace."""
        peers = set()
        for table in ("tcp", "tcp6"):  # paydesk may listen on both families with one socket
            with open("/proc/%d/net/%s" % (self.holder.pid, table)) as f:
                for line in f.readlines()[1:]:
                    local, remote, state = line.split()[1:4]
                    if state == "01" and int(local.rsplit(":", 1)[1], 16) == PORT:
                        peers.add(int(remote.rsplit(":", 1)[1], 16))
        return peers

    def close(self):
        """Ends the holder; the namespace and the veth pair go once no process is left in it."""
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()


class Instance(harness.Service):
    """paydesk with the sample site, started in a namespace of its own."""

    def __init__(self, index):
        super().__init__()
        self.namespace = Namespace(index)
        self.address = self.namespace.address

    def start(self):
        self.proc = subprocess.Popen(
            DIE_WITH_PARENT + ["nsenter", "--net=" + self.namespace.path, "--", self.exe],
            cwd=self.work_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, env=self.env)
        self.stdout = harness.Output(self.proc.stdout)
        self.stderr = harness.Output(self.proc.stderr)
        if not harness.wait_until(lambda: self._accepts() or self.proc.poll() is not None, 20):
            raise RuntimeError("paydesk at %s did not start listening" % self.address)
        if self.proc.poll() is not None:
            raise RuntimeError("paydesk exited with %s: %s" % (self.proc.returncode,
                                                               self.stderr.text()))
        self.stdout.wait_for_lines(1)
        return self

    def _accepts(self):
        try:
            socket.create_connection((self.address, PORT), timeout=0.5).close()
            return True
        except OSError:
            return False

    def lines(self):
        return self.stdout.lines()[1:]  # after the start line

    def stop(self):
        try:
            super().stop()
        finally:
            self.namespace.close()


class Proxy:
    """nginx in the foreground with the sample configuration included in its http block."""

    def __init__(self, root, addresses, cert, key):
        logs = os.path.join(root, "logs")
        os.makedirs(logs)
        with open(SAMPLE) as f:
            site = f.read()
        for old, new in ((SAMPLE_CERT, cert), (SAMPLE_KEY, key), (SAMPLE_LOGS, logs + "/")):
            if old not in site:
                raise AssertionError("the sample no longer names %s" % old)
            site = site.replace(old, new)
        upstreams = re.findall(r"^upstream \w+ \{.*?^\}", site, re.S | re.M)
        if not upstreams:
            raise AssertionError("the sample has no upstream")
        for upstream in upstreams:
            servers = re.findall(r"^\s*server\s+\S+:888\b.*$", upstream, re.M)
            if len(servers) != len(addresses):
                raise AssertionError("an upstream of the sample has %d servers" % len(servers))
            filled = upstream
            for line, address in zip(servers, addresses):
                filled = filled.replace(line, re.sub(r"\S+:888", address + ":888", line, 1), 1)
            site = site.replace(upstream, filled)
        self.site = os.path.join(root, "paydesk.conf")
        with open(self.site, "w") as f:
            f.write(site)
        temp = "\n".join("    %s_temp_path %s;" % (kind, os.path.join(root, kind))
                         for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        self.conf = os.path.join(root, "nginx.conf")
        with open(self.conf, "w") as f:
            f.write("daemon off;\nworker_processes 2;\npid %s/nginx.pid;\n"
                    "error_log stderr notice;\nevents {\n    worker_connections 256;\n}\n"
                    "http {\n%s\n    include %s;\n}\n" % (root, temp, self.site))
        self.root = root
        self.proc = None

    def start(self):
        run(NGINX, "-t", "-q", "-p", self.root, "-c", self.conf)
        # In a PID namespace of its own, whose end takes the workers with the master.
        self.proc = subprocess.Popen(
            DIE_WITH_PARENT + ["unshare", "--pid", "--kill-child", "--", NGINX, "-p", self.root,
                               "-c", self.conf],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.stderr = harness.Output(self.proc.stderr)

        def listening():
            for port in (80, 443):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                except OSError:
                    return False
            return True

        if not harness.wait_until(lambda: listening() or self.proc.poll() is not None, 20) or \
                self.proc.poll() is not None:
            raise RuntimeError("nginx did not start: " + self.stderr.text())

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.stderr.join()
        self.proc.stderr.close()


class Deployment:
    """Two instances, a self-signed certificate for the sample's host name and nginx."""

    def __init__(self):
        self.tmp = tempfile.mkdtemp(prefix="paydesk-deploy-")
        self.instances = []
        self.proxy = None

    def start(self):
        tls = os.path.join(self.tmp, "tls")
        os.makedirs(tls, mode=0o700)
        self.cert, key = os.path.join(tls, "cert.pem"), os.path.join(tls, "key.pem")
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=" + SITE, "-addext", "subjectAltName=DNS:" + SITE,
            "-keyout", key, "-out", self.cert)
        self.tls = ssl.create_default_context(cafile=self.cert)
        for index in (1, 2):
            self.instances.append(Instance(index))
            self.instances[-1].start()
        os.chmod(self.tmp, 0o755)  # nginx's workers run as nobody
        self.proxy = Proxy(os.path.join(self.tmp, "nginx"),
                           [i.address for i in self.instances], self.cert, key)
        self.proxy.start()

    def stop(self):
        try:
            if self.proxy:
                self.proxy.stop()
        finally:
            for instance in self.instances:
                instance.stop()
            shutil.rmtree(self.tmp, ignore_errors=True)

    def https(self, raw, server_name=SITE):
        """One exchange over TLS on port 443; None when nginx closes without a response."""
        with socket.create_connection(("127.0.0.1", 443), timeout=10) as sock, \
                harness.Connection(self.tls.wrap_socket(sock, server_hostname=server_name)) as conn:
            conn.sendall(raw)
            return response(conn)

    @staticmethod
    def http(raw, address="127.0.0.1", port=80):
        """One exchange over plain HTTP; None when the peer closes without a response."""
        with harness.Connection(socket.create_connection((address, port), timeout=10)) as conn:
            conn.sendall(raw)
            return response(conn)

    def signer(self, key):
        """The instance whose console holds the signature line key."""
        found = lambda: [i for i in self.instances if key in i.stdout.lines()]  # noqa: E731
        harness.wait_until(lambda: found(), 10)
        signers = found()
        if len(signers) != 1:
            raise AssertionError("signature %s on %d consoles" % (key, len(signers)))
        return signers[0]

    def verdicts(self):
        return [i.lines().count(OK_LINE) for i in self.instances]

    def pay(self, host=SITE, query="money=0.01&paytype=1"):
        reply = self.https(request("GET", "/pay?" + query, host))
        if reply is None or reply[0] != 200:
            raise AssertionError("/pay through the proxy: %r" % (reply,))
        return json.loads(reply[2])["data"]

    def notify(self, data, realmoney="0.01"):
        """Sends the platform's notification for a payment request to its nodifyurl, as the
        platform does: plain HTTP to the host named there. Returns the instance that verified it."""
        fields = {"pay_payrecords_nodeuuid": "9b1d0c6e2f7a4c55", "orderid": data["orderid"],
                  "paytype": data["paytype"], "realmoney": realmoney,
                  "keystring1": data["keystring1"], "keystring2": data["keystring2"]}
        fields["key"] = md5(APPKEY, *(fields[name] for name in sorted(fields)))
        url = urllib.parse.urlsplit(data["nodifyurl"])
        if url.scheme != "http" or url.port is not None:
            raise AssertionError("unexpected nodifyurl %s" % data["nodifyurl"])
        before = self.verdicts()
        body = urllib.parse.urlencode(fields).encode()
        reply = self.http(request("POST", url.path, url.netloc, body=body,
                                  headers={"Content-Type": "application/x-www-form-urlencoded"}))
        if reply is None or reply[0] != 200 or reply[2] != b"":
            raise AssertionError("notification through the proxy: %r" % (reply,))
        harness.wait_until(lambda: sum(self.verdicts()) > sum(before), 10)
        gained = [after - earlier for after, earlier in zip(self.verdicts(), before)]
        if sorted(gained) != [0, 1]:
            raise AssertionError("verdict lines gained per instance: %s; consoles: %s" % (
                gained, [i.lines() for i in self.instances]))
        return self.instances[gained.index(1)]


def request(method, target, host=SITE, headers=None, body=b"", version="HTTP/1.1"):
    """The request's bytes; host None sends no Host header."""
    lines = ["%s %s %s" % (method, target, version)]
    lines += [] if host is None else ["Host: " + host]
    lines.append("Connection: close")
    lines += ["%s: %s" % item for item in (headers or {}).items()]
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode() + body


def response(conn):
    """(status, {lower-case name: value}, body), or None for a close without a response."""
    try:
        result = harness.read_response(conn)
    except (ConnectionResetError, ssl.SSLEOFError):
        return None
    if result is None:
        return None
    status, headers, body, _ = result
    return status, {name.lower(): value for name, value in headers}, body


class DeploymentTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deployment = Deployment()
        cls.addClassCleanup(cls.deployment.stop)
        cls.deployment.start()
        cls.instances = cls.deployment.instances


class ThroughTheProxy(DeploymentTestCase):
    def test_home_page_is_the_instances_own(self):
        direct = Deployment.http(request("GET", "/", self.instances[0].address),
                                 self.instances[0].address, PORT)
        self.assertEqual(direct[0], 200)
        for _ in self.instances:  # round robin: each instance once
            status, headers, body = self.deployment.https(request("GET", "/"))
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], direct[1]["content-type"])
            self.assertEqual(body, direct[2])

    def test_asset_ranges(self):
        with open(os.path.join(harness.SOURCE_DIR, "web", "css", "site.css"), "rb") as f:
            content = f.read()
        size = len(content)
        for ranges, first, last in (("bytes=5-20", 5, 20), ("bytes=-10", size - 10, size - 1),
                                  ("bytes=%d-" % (size - 3), size - 3, size - 1)):
            with self.subTest(ranges):
                status, headers, body = self.deployment.https(
                    request("GET", "/css/site.css", headers={"Range": ranges}))
                self.assertEqual(status, 206)
                self.assertEqual(headers["content-range"], "bytes %d-%d/%d" % (first, last, size))
                self.assertEqual(body, content[first:last + 1])

    def test_pay_addresses_carry_the_shops_own_name(self):
        # The name as nginx read it: lower case, without the port served.
        for host in (SITE, "Shop.Example.COM", SITE + ":443"):
            with self.subTest(host):
                data = self.deployment.pay(host, "money=12.5&paytype=2")
                self.assertEqual(data["nodifyurl"], "http://%s/nodify" % SITE)
                self.assertEqual(data["returnurl"], "http://%s/returnpage" % SITE)
                self.assertEqual((data["money"], data["paytype"]), ("12.5", "2"))
                self.assertEqual(data["key"], md5(
                    APPID, APPKEY, "go商品", "key1", "key2", data["money"], data["nodifyurl"],
                    data["orderid"], data["paytype"], data["returnurl"]))
                self.deployment.signer(data["key"])

    def test_notification_verified_by_the_instance_that_did_not_sign(self):
        data = self.deployment.pay()
        signer = self.deployment.signer(data["key"])
        verifiers = []
        # Round robin sends consecutive requests to alternate instances.
        while not verifiers or verifiers[-1] is signer:
            self.assertLess(len(verifiers), 4, "every notification reached the signer")
            verifiers.append(self.deployment.notify(data))
        self.assertNotEqual(verifiers[-1], signer)

    def test_return_page_over_http_and_https(self):
        data = self.deployment.pay()
        url = urllib.parse.urlsplit(data["returnurl"])
        raw = request("GET", "%s?orderid=%s" % (url.path, data["orderid"]), url.netloc)
        expected = ("成功支付返回订单号: [%s]\n" % data["orderid"]).encode()
        for name, exchange in (("http", Deployment.http), ("https", self.deployment.https)):
            with self.subTest(name):
                status, _, body = exchange(raw)
                self.assertEqual((status, body), (200, expected))

    def test_incomplete_notification_leaves_every_instance_in_service(self):
        raw = request("GET", "/nodify?orderid=1&paytype=1&realmoney=0.01")
        for name, exchange in (("http", Deployment.http), ("https", self.deployment.https)):
            with self.subTest(name):
                errors = lambda: [i.stderr.lines() for i in self.instances]  # noqa: E731
                before = [len(lines) for lines in errors()]
                # paydesk abandons it and closes the connection: nginx answers in its place.
                self.assertEqual(exchange(raw)[0], 502)
                harness.wait_until(lambda: [len(lines) for lines in errors()] != before, 10)
                logged = [line for lines, n in zip(errors(), before) for line in lines[n:]]
                self.assertTrue(logged)
                # The address is the proxy's end of the connection.
                self.assertRegex(logged[0], r"^\S+ \S+ http: panic serving 10\.88\.\d\.1:\d+: "
                                            r"missing form field")
                signers = {self.deployment.signer(self.deployment.pay()["key"])
                           for _ in self.instances}
                self.assertEqual(len(signers), len(self.instances))

    def test_plain_http_moves_everything_else_to_https(self):
        for target in ("/", "/pay?money=1&paytype=1", "/css/site.css", "/nodify/x"):
            with self.subTest(target):
                status, headers, _ = Deployment.http(request("GET", target))
                self.assertEqual(status, 301)
                self.assertEqual(headers["location"], "https://%s%s" % (SITE, target))

    def test_other_host_names_never_reach_paydesk(self):
        with self.assertRaises(ssl.SSLError):  # no certificate is offered for another name
            self.deployment.https(request("GET", "/pay", "other.example.net"), "other.example.net")
        for name, exchange in (("https", self.deployment.https), ("http", Deployment.http)):
            with self.subTest(name):
                before = [len(i.lines()) for i in self.instances]
                self.assertIsNone(exchange(request("GET", "/pay", "other.example.net")))
                # The lines of a later request come after any this one would have caused.
                data = self.deployment.pay()
                self.deployment.signer(data["key"])
                gained = [i.lines()[n:] for i, n in zip(self.instances, before)]
                self.assertEqual(sorted(gained, key=len), [[], [data["key"]]])

    def test_pay_replies_are_kept_by_no_cache(self):
        status, headers, body = self.deployment.https(request("GET", "/pay?money=1&paytype=1"))
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("cache-control"), "no-store")
        self.deployment.signer(json.loads(body)["data"]["key"])

    def test_a_host_that_is_not_the_shops_name_never_reaches_paydesk(self):
        pay = "/pay?money=1&paytype=1"
        absolute = "http://%s%s" % (SITE, pay)
        https, http = self.deployment.https, Deployment.http
        cases = [
            # nginx takes the block from an absolute-form target, whatever Host says.
            ("absolute target, other Host", https, request("GET", absolute, "evil.example")),
            ("absolute target, no Host", https, request("GET", absolute, None, version="HTTP/1.0")),
            ("absolute target, port in Host", https, request("GET", absolute, SITE + ":1")),
            ("absolute target of another name", https, request(
                "GET", "http://evil.example" + pay, SITE)),
            ("another port, in capitals", https, request("GET", pay, SITE.upper() + ":8443")),
            ("another port", https, request("GET", pay, SITE + ":1")),
            ("the other served port", https, request("GET", pay, SITE + ":80")),
            ("a trailing dot", https, request("GET", pay, SITE + ".")),
            ("HTTP/1.0 without Host", https, request("GET", pay, None, version="HTTP/1.0")),
            ("return page, other Host", http, request(
                "GET", "http://%s/returnpage?orderid=A" % SITE, "evil.example")),
            ("return page, another port", http, request("GET", "/returnpage?orderid=A",
                                                        SITE + ":443")),
            ("return page, HTTP/1.0 without Host", http, request(
                "GET", "/returnpage?orderid=A", None, version="HTTP/1.0")),
            ("notification, other Host", http, request(
                "GET", "http://%s/nodify?orderid=1" % SITE, "evil.example")),
        ]
        for name, exchange, raw in cases:
            with self.subTest(name):
                errors = [len(i.stderr.lines()) for i in self.instances]
                before = [len(i.lines()) for i in self.instances]
                self.assertIsNone(exchange(raw))
                # The lines of a later request come after any this one would have caused.
                data = self.deployment.pay()
                self.deployment.signer(data["key"])
                gained = [i.lines()[n:] for i, n in zip(self.instances, before)]
                self.assertEqual(sorted(gained, key=len), [[], [data["key"]]])
                self.assertEqual([len(i.stderr.lines()) for i in self.instances], errors)

    def test_the_shops_name_in_an_absolute_target_is_signed_without_its_port(self):
        raw = request("GET", "http://%s:1/pay?money=1&paytype=1" % SITE.upper(), SITE)
        status, _, body = self.deployment.https(raw)
        self.assertEqual(status, 200)
        data = json.loads(body)["data"]
        self.assertEqual(data["nodifyurl"], "http://%s/nodify" % SITE)
        self.deployment.signer(data["key"])

    def test_upstream_connections_are_reused(self):
        def round_of_requests():
            for _ in range(2 * len(self.instances)):
                self.assertEqual(self.deployment.https(request("GET", "/"))[0], 200)
            return [i.namespace.established_peers() for i in self.instances]

        first = round_of_requests()
        second = round_of_requests()
        for instance, kept, later in zip(self.instances, first, second):
            with self.subTest(instance.address):
                self.assertTrue(kept, "no connection from nginx left open")
                self.assertTrue(kept <= later, "nginx opened new connections: %s, then %s" % (
                    kept, later))


class OneInstanceStopped(DeploymentTestCase):
    def test_the_other_answers_everything(self):
        for _ in self.instances:  # each instance now holds a kept connection from nginx
            self.deployment.pay()
        stopped, left = self.instances
        stopped.end()
        for target in ("/", "/pay?money=1&paytype=1", "/css/site.css") * 2:
            with self.subTest(target):
                status, _, body = self.deployment.https(request("GET", target))
                self.assertEqual(status, 200)
                if target.startswith("/pay"):
                    self.assertIs(self.deployment.signer(json.loads(body)["data"]["key"]), left)
        data = self.deployment.pay()
        self.assertIs(self.deployment.signer(data["key"]), left)
        self.assertIs(self.deployment.notify(data), left)


if __name__ == "__main__":
    unittest.main()
