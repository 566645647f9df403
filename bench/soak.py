"""The soak: paydesk under mixed traffic at about half its measured capacity for a long while.

Usage: soak.py --bin PAYDESK --root REPO --minutes N --out JSON [--interval S] [--segment S]
Run by `bench/run --soak`, inside a network namespace of its own (loopback only). wrk, with
bench/soak.lua, carries the bulk of the traffic (payments, genuine and forged notifications,
pages, files, ranges) in segments of --segment seconds, its connections paced to half of the rate
a first unpaced segment reached; threads of this script add the hostile clients: abandoned
notifications (GET /nodify?orderid=1: closed without a reply), clients that send their request a
byte at a time, clients that read a file slowly, and clients that vanish mid-request or
mid-download. Resident memory, descriptors and threads are sampled from /proc every --interval
seconds; the console (standard output and error, pipes read here) is counted line by line.

It fails unless, at the end:
- memory after the warm-up (the first tenth of the run, at least a minute) stays within a band of
  BAND_MIB around its median;
- every request that prints printed exactly its lines: one signature per /pay, "成功校验通知到账"
  per genuine notification, the expected signature and the received key per forged one, one
  "http: panic serving" per abandoned one, and no other line;
- no reply was lost or malformed: no socket error or timeout in wrk, every reply of the kind its
  request asks for, every request that prints answered, every hostile client's reply whole;
- the descriptors are back to their count before the load.
The figures and the samples go to --out; bench/charts.py draws them.
"""
import argparse
import hashlib
import json
import os
import random
import re
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from http_reply import read_whole_reply

PORT = 888
BAND_MIB = 8.0
HEX32 = re.compile(rb"[0-9a-f]{32}")
VERIFIED = "成功校验通知到账".encode()
FORGED_KEY = "forgedforgedforged"
START_LINE = "服务启动端口: 888".encode()
CSS_BYTES = 10240
IMAGE_BYTES = 1024 * 1024
RANGE = (1000, 50999)


def log(text):
    print("soak: " + text, file=sys.stderr, flush=True)


def split_cpus():
    """Half of the cores serve, the other half load, as bench/run splits them."""
    cpus = sorted(os.sched_getaffinity(0))

    def core(cpu):
        try:
            with open("/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list" % cpu) as f:
                return f.read().strip()
        except OSError:
            return str(cpu)
    cores = {}
    for cpu in cpus:
        cores.setdefault(core(cpu), []).append(cpu)
    groups = list(cores.values()) if len(cores) > 1 else [[cpu] for cpu in cpus]
    half = max(1, len(groups) // 2)
    server = [cpu for group in groups[:half] for cpu in group]
    load = [cpu for group in groups[half:] for cpu in group] or cpus
    return server, load


def proc_figures(pid):
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"rss_kib": rss, "fds": len(os.listdir("/proc/%d/fd" % pid)),
            "threads": len(os.listdir("/proc/%d/task" % pid))}


class ConsoleCounter(threading.Thread):
    """Reads one of paydesk's console pipes to its end, sorting each whole line."""

    def __init__(self, stream, kinds):
        super().__init__(daemon=True)
        self.stream, self.kinds = stream, kinds
        self.counts = {name: 0 for name, _ in kinds}
        self.counts["other"] = 0
        self.examples = []
        self.lock = threading.Lock()

    def kind(self, line):
        for name, test in self.kinds:
            if test(line):
                return name
        return "other"

    def run(self):
        rest = b""
        while True:
            chunk = os.read(self.stream, 1 << 20)
            if not chunk:
                break
            lines = (rest + chunk).split(b"\n")
            rest = lines.pop()
            found = {}
            for line in lines:
                name = self.kind(line)
                found[name] = found.get(name, 0) + 1
                if name == "other" and len(self.examples) < 5:
                    self.examples.append(line[:120].decode("utf-8", "replace"))
            with self.lock:
                for name, count in found.items():
                    self.counts[name] += count
        if rest:  # a last line without its line feed
            with self.lock:
                self.counts["other"] += 1
            self.examples.append("unfinished: " + rest[:120].decode("utf-8", "replace"))

    def snapshot(self):
        with self.lock:
            return dict(self.counts)


class Hostile:
    """The clients that behave badly, each kind on threads of its own, until stop is set."""

    def __init__(self, seed):
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.counts = {"abandoned": 0, "slow_pay": 0, "slow_reader": 0, "vanished": 0}
        self.failures = []
        self.random = random.Random(seed)

    def count(self, name):
        with self.lock:
            self.counts[name] += 1

    def fail(self, what):
        with self.lock:
            if len(self.failures) < 20:
                self.failures.append(what)
            self.counts.setdefault("failed", 0)
            self.counts["failed"] += 1

    def connect(self):
        return socket.create_connection(("127.0.0.1", PORT), timeout=30)

    def abandoned(self):
        """The platform's abandoned notification: no verdict, no reply, the connection closed."""
        request = b"GET /nodify?orderid=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        while not self.stop.is_set():
            try:
                with self.connect() as sock:
                    sock.sendall(request)
                    data = sock.recv(65536)
                    if data:
                        self.fail("abandoned notification answered: %r" % data[:60])
                    else:
                        self.count("abandoned")
            except OSError as error:
                self.fail("abandoned notification: %s" % error)
            self.stop.wait(0.05)

    def slow_pay(self):
        """A payment request sent a byte every 10 ms, on a connection kept for the next."""
        request = b"GET /pay?money=1&paytype=wallet HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        while not self.stop.is_set():
            try:
                with self.connect() as sock:
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    for _ in range(5):
                        for i in range(len(request)):
                            sock.sendall(request[i:i + 1])
                            time.sleep(0.01)
                        status, _, body = read_whole_reply(sock)
                        if status != 200 or not body.startswith(b'{"code":1'):
                            self.fail("slow payment: %d %r" % (status, body[:60]))
                        else:
                            self.count("slow_pay")
                        if self.stop.is_set():
                            break
            except OSError as error:
                self.fail("slow payment: %s" % error)

    def slow_reader(self):
        """The 1 MiB image read 16 KiB at a time, 20 ms apart, through a small receive buffer."""
        request = b"GET /image/bench.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        while not self.stop.is_set():
            try:
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
                sock.settimeout(30)
                sock.connect(("127.0.0.1", PORT))
                with sock:
                    sock.sendall(request)
                    data = b""
                    while b"\r\n\r\n" not in data:
                        chunk = sock.recv(16384)
                        if not chunk:
                            raise ConnectionError("closed before the head")
                        data += chunk
                    head, _, body = data.partition(b"\r\n\r\n")
                    got = len(body)
                    while got < IMAGE_BYTES:
                        time.sleep(0.02)
                        chunk = sock.recv(16384)
                        if not chunk:
                            raise ConnectionError("closed after %d bytes" % got)
                        got += len(chunk)
                    if not head.startswith(b"HTTP/1.1 200 ") or got != IMAGE_BYTES:
                        self.fail("slow reader: %r, %d bytes" % (head[:30], got))
                    else:
                        self.count("slow_reader")
            except OSError as error:
                self.fail("slow reader: %s" % error)

    def vanishing(self):
        """Clients gone mid-head, mid-body or mid-download, by FIN or by reset."""
        heads = [b"GET /css/bench.css HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + b"a" * 3000,
                 b"POST /returnpage HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000\r\n\r\n"
                 + b"b=" * 20000,
                 b"GET /image/bench.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                 b""]
        while not self.stop.is_set():
            try:
                sock = self.connect()
                head = self.random.choice(heads)
                if head:
                    sock.sendall(head)
                if head.endswith(b"\r\n\r\n"):
                    sock.recv(1000)  # the download begun
                if self.random.random() < 0.5:  # a reset rather than a FIN
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
                sock.close()
                self.count("vanished")
            except OSError as error:
                self.fail("vanishing client: %s" % error)
            self.stop.wait(0.01)

    def start(self, abandoned=2, slow_pay=8, slow_readers=4, vanishing=4):
        self.threads = []
        for target, count in ((self.abandoned, abandoned), (self.slow_pay, slow_pay),
                              (self.slow_reader, slow_readers), (self.vanishing, vanishing)):
            for _ in range(count):
                thread = threading.Thread(target=target, daemon=True)
                thread.start()
                self.threads.append(thread)

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(120)
        with self.lock:
            return dict(self.counts), list(self.failures)


def parse_wrk(text):
    figures = {"rps": 0.0, "requests": 0, "p99_ms": None, "socket_errors": 0, "counts": None}
    if match := re.search(r"Requests/sec:\s+([\d.]+)", text):
        figures["rps"] = float(match.group(1))
    if match := re.search(r"(\d+) requests in", text):
        figures["requests"] = int(match.group(1))
    if match := re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)", text, re.M):
        figures["p99_ms"] = float(match.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[
            match.group(2)]
    if match := re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                          text):
        figures["socket_errors"] = sum(int(n) for n in match.groups())
    if match := re.search(r"^soak-counts (.*)$", text, re.M):
        figures["counts"] = json.loads(match.group(1))
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--out", required=True)
    parser.add_argument("--interval", type=float, default=5)
    parser.add_argument("--segment", type=float, default=60)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    server_cpus, load_cpus = split_cpus()
    total_s = args.minutes * 60
    segment_s = max(5.0, min(args.segment, total_s / 6))
    warmup_s = max(60.0, total_s / 10) if total_s >= 120 else total_s / 4

    tmp = tempfile.mkdtemp(prefix="paydesk-soak.")
    work = os.path.join(tmp, "work")
    os.makedirs(work)
    subprocess.run(["cp", "-r", os.path.join(args.root, "web"), os.path.join(work, "web")],
                   check=True)
    for sub in ("css", "image"):
        os.makedirs(os.path.join(work, "web", sub), exist_ok=True)
    rule = ".item-%04d { margin: 0 auto; padding: 4px 8px; color: #333; }\n"
    css = "".join(rule % i for i in range(CSS_BYTES // len(rule % 0) + 1))[:CSS_BYTES - 1] + "\n"
    with open(os.path.join(work, "web", "css", "bench.css"), "w") as f:
        f.write(css)
    with open(os.path.join(work, "web", "image", "bench.png"), "wb") as f:
        f.write(random.Random(888).randbytes(IMAGE_BYTES))
    binary = os.path.join(tmp, "paydesk")
    subprocess.run(["cp", args.bin, binary], check=True)
    # A key of its own: a start on the sample's demo key warns, a line the soak does not expect.
    with open(os.path.join(args.root, "config.ini"), encoding="utf-8") as f:
        sample = f.read()
    with open(os.path.join(tmp, "config.ini"), "w", encoding="utf-8") as f:
        f.write(re.sub(r"(?m)^(\s*appkey\s*=).*$", r"\1 soak-key-not-the-demo", sample))
    appkey = ""
    section = ""
    with open(os.path.join(tmp, "config.ini"), encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line.strip("[] ")
            elif section == "user" and line.partition("=")[0].strip() == "appkey":
                appkey = line.partition("=")[2].strip()

    # The notifications: genuine ones signed with the configuration's key, as the platform signs.
    orderid = hashlib.md5(b"soak-order").hexdigest()
    node = "node-50a4"
    signature = hashlib.md5(("%skey1key2%s%swallet10" % (appkey, orderid, node)).encode()).hexdigest()
    query = ("pay_payrecords_nodeuuid=%s&orderid=%s&paytype=wallet&realmoney=10"
             "&keystring1=key1&keystring2=key2&key=" % (node, orderid))
    genuine, forged = "/nodify?" + query + signature, "/nodify?" + query + FORGED_KEY

    stdout_r, stdout_w = os.pipe()
    stderr_r, stderr_w = os.pipe()
    server = subprocess.Popen(["taskset", "-c", ",".join(map(str, server_cpus)), binary],
                              cwd=work, stdout=stdout_w, stderr=stderr_w)
    os.close(stdout_w)
    os.close(stderr_w)
    out = ConsoleCounter(stdout_r, [
        ("start", lambda line: line == START_LINE),
        ("verified", lambda line: line == VERIFIED),
        ("forged_key", lambda line: line == FORGED_KEY.encode()),
        ("signature", lambda line: len(line) == 32 and HEX32.fullmatch(line) is not None)])
    err = ConsoleCounter(stderr_r, [
        ("abandoned", lambda line: b" http: panic serving 127.0.0.1:" in line
         and line.endswith(b': missing form field "pay_payrecords_nodeuuid"')),
        ("trace", lambda line: line.startswith(b"handler stopped in ") or line.startswith(b"\tat "))])
    out.start()
    err.start()
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=1).close()
            break
        except OSError:
            time.sleep(0.05)
    pid = server.pid
    # taskset execs paydesk in the same process, so the pid is the server's.
    time.sleep(1)
    before = proc_figures(pid)
    log("paydesk on CPUs %s (%d threads, %d descriptors, %d KiB), load on CPUs %s; %.0f min" % (
        ",".join(map(str, server_cpus)), before["threads"], before["fds"], before["rss_kib"],
        ",".join(map(str, load_cpus)), args.minutes))

    samples = []
    started = time.time()
    sampling = threading.Event()

    def sample():
        while True:
            figures = proc_figures(pid)
            figures["t_s"] = round(time.time() - started, 1)
            figures["stdout_lines"] = sum(out.snapshot().values())
            samples.append(figures)
            if sampling.wait(args.interval):
                return
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    lua = os.path.join(args.root, "bench", "soak.lua")
    load = ",".join(map(str, load_cpus))
    threads = max(1, len(load_cpus) - 1)  # one CPU of the load's for the hostile clients

    def run_wrk(connections, seconds, delay_ms):
        # The last two seconds send only requests that print nothing, so that every request that
        # prints has its reply before wrk stops and drops the ones in flight.
        tail_at = int(time.time() + seconds - 2)
        command = ["taskset", "-c", load, "wrk", "-t", str(threads), "-c", str(connections),
                   "-d", "%ds" % seconds, "--latency", "--timeout", "10s", "-s", lua,
                   "http://127.0.0.1:%d" % PORT, "--", str(tail_at), str(delay_ms), genuine,
                   forged]
        done = subprocess.run(command, capture_output=True, text=True,
                              timeout=seconds + 120)
        figures = parse_wrk(done.stdout)
        if figures["counts"] is None:
            log("wrk said: " + (done.stdout + done.stderr)[-500:])
        return figures

    segments = []
    log("capacity: the mix unpaced for %ds" % min(10, segment_s))
    capacity = run_wrk(max(64, 8 * threads), int(min(10, segment_s)), 0)
    capacity["t_end_s"] = round(time.time() - started, 1)
    capacity["connections"] = max(64, 8 * threads)
    segments.append(dict(capacity, paced=False))
    target = capacity["rps"] / 2
    delay_ms = 10
    connections = max(threads, int(target * delay_ms / 1000))
    log("capacity %.0f requests/s; pacing %d connections to about %.0f/s" % (
        capacity["rps"], connections, target))

    hostile = Hostile(seed=38)
    hostile.start()
    while time.time() - started < total_s:
        seconds = int(min(segment_s, total_s - (time.time() - started)))
        if seconds < 5:
            break
        figures = run_wrk(connections, seconds, delay_ms)
        figures["t_end_s"] = round(time.time() - started, 1)
        figures["connections"] = connections
        segments.append(dict(figures, paced=True))
        log("t=%4.0fs  %7.0f requests/s on %d connections, p99 %s ms, RSS %d KiB, %d fds" % (
            figures["t_end_s"], figures["rps"], connections, figures["p99_ms"],
            samples[-1]["rss_kib"], samples[-1]["fds"]))
        if figures["t_end_s"] + segment_s <= warmup_s + 1 and figures["rps"] > 0:
            # Within the warm-up only: the wait between requests is the delay plus the latency,
            # and the connections stay as they are once memory is judged.
            step = min(2.0, max(0.5, target / figures["rps"]))
            connections = max(threads, int(connections * step))
    log("load done; the hostile clients finish")
    hostile_counts, hostile_failures = hostile.finish()
    time.sleep(3)  # closes reach the server
    after = proc_figures(pid)
    sampling.set()
    sampler.join()
    server.terminate()
    server.wait(30)
    out.join(30)
    err.join(30)
    lines, errlines = out.snapshot(), err.snapshot()

    # What wrk sent and got, by kind, over every segment.
    sent, got = {}, {}
    socket_errors = 0
    for figures in segments:
        counts = figures.get("counts") or {}
        for kind, n in (counts.get("sent") or {}).items():
            sent[kind] = sent.get(kind, 0) + n
        for kind, n in (counts.get("got") or {}).items():
            got[kind] = got.get(kind, 0) + n
        socket_errors += figures["socket_errors"]
    # Only requests that print nothing may be in flight when a segment stops: one a connection.
    in_flight = max(0, sent.get("returnpage", 0) - got.get("returnpage", 0))
    most_in_flight = sum(s["connections"] for s in segments)
    answered = {kind: got.get(kind, 0) for kind in ("pay", "home", "css", "range", "image")}
    answered["nodify"] = got.get("nodify", 0)
    asked = {kind: sent.get(kind, 0) for kind in answered}
    asked["nodify"] = sent.get("genuine", 0) + sent.get("forged", 0)
    expected = {
        "signature": sent.get("pay", 0) + sent.get("forged", 0) + hostile_counts["slow_pay"],
        "verified": sent.get("genuine", 0),
        "forged_key": sent.get("forged", 0),
        "abandoned": hostile_counts["abandoned"],
    }
    printed = {"signature": lines["signature"], "verified": lines["verified"],
               "forged_key": lines["forged_key"], "abandoned": errlines["abandoned"]}

    rss = [s["rss_kib"] for s in samples if s["t_s"] >= warmup_s]
    median = statistics.median(rss) if rss else 0
    band = {"after_warmup_s": warmup_s, "median_kib": median,
            "min_kib": min(rss) if rss else 0, "max_kib": max(rss) if rss else 0,
            "allowed_mib": BAND_MIB}
    checks = {
        "memory within the band after the warm-up":
            bool(rss) and max(abs(r - median) for r in rss) <= BAND_MIB * 1024,
        "every request that prints printed exactly its lines":
            printed == expected and lines["other"] == 0 and errlines["other"] == 0
            and lines["start"] == 1,
        "no reply lost or malformed":
            socket_errors == 0 and got.get("bad", 0) == 0 and not hostile_failures
            and all(segment.get("counts") for segment in segments)
            and answered == asked and in_flight <= most_in_flight,
        "descriptors back to where they started": after["fds"] == before["fds"],
    }
    paced = [s for s in segments if s["paced"]]
    requests = sum(s["requests"] for s in segments)
    result = {
        "minutes": args.minutes,
        "server_cpus": ",".join(map(str, server_cpus)), "load_cpus": load,
        "capacity_rps": capacity["rps"],
        "paced_rps_median": statistics.median([s["rps"] for s in paced]) if paced else 0,
        "requests": requests + sum(hostile_counts.values()),
        "wrk_sent": sent, "wrk_got": got, "wrk_socket_errors": socket_errors,
        "wrk_in_flight_at_stops": in_flight,
        "hostile": hostile_counts, "hostile_failures": hostile_failures,
        "printed": printed, "expected": expected, "stdout": lines, "stderr": errlines,
        "unexpected_lines": out.examples + err.examples,
        "before": before, "after": after,
        "threads_min": min(s["threads"] for s in samples),
        "threads_max": max(s["threads"] for s in samples),
        "memory": band, "checks": checks, "passed": all(checks.values()),
        "segments": segments, "samples": samples,
    }
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1, ensure_ascii=False)
        f.write("\n")
    print("soak: %.0f min, capacity %.0f requests/s, paced at a median of %.0f/s; %d requests" % (
        args.minutes, capacity["rps"], result["paced_rps_median"], result["requests"]))
    print("  memory after %.0fs: median %.1f MiB, %.1f to %.1f MiB (band +-%.0f MiB)" % (
        warmup_s, median / 1024, band["min_kib"] / 1024, band["max_kib"] / 1024, BAND_MIB))
    print("  descriptors %d before, %d after; threads %d to %d" % (
        before["fds"], after["fds"], result["threads_min"], result["threads_max"]))
    print("  printed %s, expected %s" % (printed, expected))
    print("  wrk sent %s, got %s, socket errors %d; hostile %s" % (sent, got, socket_errors,
                                                                  hostile_counts))
    for failure in hostile_failures[:5]:
        print("  hostile client failure: " + failure)
    for line in result["unexpected_lines"]:
        print("  unexpected console line: " + line)
    for name, ok in checks.items():
        print("  %s: %s" % (name, "yes" if ok else "NO"))
    if not args.keep:
        subprocess.run(["rm", "-rf", tmp])
    sys.exit(0 if result["passed"] else 1)


if __name__ == "__main__":
    main()
