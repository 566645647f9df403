"""Starts the real paydesk executable in a temporary directory and talks to it over TCP.

Environment: PAYDESK_BIN (the executable), PAYDESK_SOURCE_DIR (for the sample site and config),
PAYDESK_LAUNCHER (an optional prefix such as "wine").

Under a launcher the operating system's message texts and registry data are the emulator's own:
tests check them only where EMULATED is false.
"""
import os
import shlex
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ.get(
    "PAYDESK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BIN = os.environ.get("PAYDESK_BIN", os.path.join(SOURCE_DIR, "build", "paydesk"))
LAUNCHER = shlex.split(os.environ.get("PAYDESK_LAUNCHER", ""))
EMULATED = bool(LAUNCHER)
WINDOWS = BIN.lower().endswith(".exe")
PORT = 888
START_LINE = "服务启动端口: 888"

TSAN_WARNING = b"WARNING: ThreadSanitizer"

DEFAULT_CONFIG = "[user]\nappid = test-app\nappkey = test-key\n"


def program_path(path):
    """A local absolute path as the program names it: under Wine on drive Z:, which maps /."""
    return "Z:" + path if WINDOWS and EMULATED else path


def windows_path(path):
    """A local absolute path in the Windows form that Wine understands."""
    return "Z:" + path.replace("/", "\\")


class Output:
    """Collects a pipe's bytes on a thread so tests can wait for lines."""

    def __init__(self, pipe):
        self._data = b""
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._pump, args=(pipe,), daemon=True)
        self._thread.start()

    def _pump(self, pipe):
        while True:
            chunk = pipe.read1(65536) if hasattr(pipe, "read1") else pipe.read(65536)
            if not chunk:
                break
            with self._cond:
                self._data += chunk
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    @property
    def data(self):
        with self._cond:
            return self._data

    def text(self):
        return self.data.decode("utf-8", "replace")

    def lines(self):
        return self.text().splitlines()

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while not predicate(self._data):
                left = deadline - time.monotonic()
                if left <= 0 or getattr(self, "_closed", False):
                    return predicate(self._data)
                self._cond.wait(left)
            return True

    def wait_for_lines(self, count, timeout=10.0):
        """Waits until at least count complete lines have arrived; returns them all."""
        self.wait_for(lambda d: d.count(b"\n") >= count, timeout)
        return self.lines()

    def join(self, timeout=5.0):
        self._thread.join(timeout)


def write_tree(root, files):
    """files: {relative path: bytes or str}; a value of None makes a directory."""
    for name, content in files.items():
        path = os.path.join(root, name)
        if content is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)


class EarlyExit(RuntimeError):
    def __init__(self, code, output):
        super().__init__("paydesk exited early with %s: %s" % (
            code, output.decode("utf-8", "replace")))
        self.output = output


class Program:
    """A started program under test with its standard output and error collected."""

    proc = None

    def wait_exit(self, timeout=20.0):
        code = self.proc.wait(timeout)
        self.stdout.join()
        self.stderr.join()
        return code

    def end(self):
        """Kills the program if it still runs and closes its pipes."""
        if not self.proc:
            return
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.stdout.join()
        self.stderr.join()
        self.proc.stdout.close()
        self.proc.stderr.close()


class Service(Program):
    """The program copied into tmp/bin with its config.ini, started from tmp/work.

    config: the text of config.ini beside the executable, or None for no file.
    web: None for no web folder, "sample" for the repository's sample site, or a dict for
    write_tree under work/web.
    """

    def __init__(self, config=DEFAULT_CONFIG, web="sample", env=None):
        self.tmp = tempfile.mkdtemp(prefix="paydesk-wire-")
        self.bin_dir = os.path.join(self.tmp, "bin")
        self.work_dir = os.path.join(self.tmp, "work")
        os.makedirs(self.bin_dir)
        os.makedirs(self.work_dir)
        self.exe = os.path.join(self.bin_dir, os.path.basename(BIN))
        shutil.copy2(BIN, self.exe)
        if config is not None:
            with open(os.path.join(self.bin_dir, "config.ini"), "wb") as f:
                f.write(config.encode("utf-8") if isinstance(config, str) else config)
        if web == "sample":
            shutil.copytree(os.path.join(SOURCE_DIR, "web"), os.path.join(self.work_dir, "web"))
        elif isinstance(web, dict):
            write_tree(os.path.join(self.work_dir, "web"), web)
        self.env = dict(os.environ, **(env or {}))
        self.proc = None

    def start(self, argv0=None, wait=True, cwd=None, preexec_fn=None):
        """preexec_fn: run in the child before the program, e.g. to lower its resource limits.

        Under an emulator a start that dies before the program writes a byte is the emulator's
        (seen once on a loaded machine), so it is tried again."""
        for attempt in range(3):
            self._launch(argv0, cwd, preexec_fn)
            if not wait:
                return self
            try:
                self.wait_ready()
                return self
            except EarlyExit as exit:
                if not EMULATED or exit.output or attempt == 2:
                    raise
                self.end()

    def _launch(self, argv0, cwd, preexec_fn):
        env = self.env
        if argv0 and WINDOWS and EMULATED:
            env = self._wine_start(argv0)
            if not argv0.lower().endswith(".exe") and ":" not in argv0:
                argv0 += ".exe"  # Wine's loader, unlike Windows, needs the extension
        args = LAUNCHER + [argv0 or self.exe]
        self.proc = subprocess.Popen(
            args, cwd=cwd or self.work_dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            stdin=subprocess.DEVNULL, env=env, preexec_fn=preexec_fn,
            executable=None if not argv0 or LAUNCHER else self.exe)
        self.stdout = Output(self.proc.stdout)
        self.stderr = Output(self.proc.stderr)

    def _wine_start(self, argv0):
        """Wine searches its own path, not the Unix one, for a bare program name."""
        if "/" in argv0 or "\\" in argv0:
            return self.env
        unix_path = [p for p in self.env.get("PATH", "").split(os.pathsep) if p.startswith("/")]
        return dict(self.env, WINEPATH=";".join(windows_path(p) for p in unix_path))

    def wait_ready(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self.stdout.join()
                self.stderr.join()
                raise EarlyExit(self.proc.returncode, self.stdout.data + self.stderr.data)
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.02)
        raise RuntimeError("paydesk did not start listening")

    def stop(self):
        self.end()
        shutil.rmtree(self.tmp, ignore_errors=True)
        # A build with ThreadSanitizer reports races on standard error; any report fails the test.
        if self.proc and TSAN_WARNING in self.stderr.data:
            raise AssertionError("ThreadSanitizer report:\n" + self.stderr.text())

    def __enter__(self):
        return self if self.proc else self.start()

    def __exit__(self, *exc):
        self.stop()


class ServedTestCase(unittest.TestCase):
    """Tests that share one paydesk, started once for the class from the options in SERVICE."""

    SERVICE = {}
    WAIT_FOR_START_LINE = False  # so that tests can count console lines from the start line on

    @classmethod
    def make_service(cls):
        return Service(**cls.SERVICE)

    @classmethod
    def setUpClass(cls):
        cls.service = cls.make_service()
        cls.addClassCleanup(cls.service.stop)
        cls.service.start()
        if cls.WAIT_FOR_START_LINE:
            cls.service.stdout.wait_for_lines(1)


class Connection:
    """A client socket that keeps bytes read past one response for the next (pipelining)."""

    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def sendall(self, data):
        self.sock.sendall(data)

    def recv(self, size):
        if self.pending:
            data, self.pending = self.pending[:size], self.pending[size:]
            return data
        return self.sock.recv(size)

    def unread(self, data):
        self.pending = data + self.pending

    def settimeout(self, timeout):
        self.sock.settimeout(timeout)

    def shutdown(self, how):
        self.sock.shutdown(how)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def connect(timeout=10.0):
    return Connection(socket.create_connection(("127.0.0.1", PORT), timeout=timeout))


def read_response(sock, head_only=False):
    """Reads one response: (status, [(name, value)], body bytes, raw head bytes).

    Returns None when the connection closes before a status line arrives."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            if not data:
                return None
            raise ValueError("connection closed inside the head: %r" % data)
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    status = int(lines[0].split(b" ")[1])
    headers = []
    for line in lines[1:]:
        name, value = line.split(b":", 1)
        headers.append((name.decode("latin-1"), value.strip().decode("latin-1")))
    length = None
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    if head_only or status in (204, 304) or 100 <= status < 200:
        sock.unread(rest)
        rest = b""
        length = 0
    if length is None:
        body = rest
        while True:  # no length: the body runs to the end of the connection
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
    else:
        body = rest
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                raise ValueError("connection closed inside the body")
            body += chunk
        sock.unread(body[length:])
        body = body[:length]
    return status, headers, body, head + b"\r\n\r\n"


def exchange(raw, head_only=False, timeout=10.0):
    """Sends raw request bytes on a new connection and reads one response."""
    with connect(timeout) as sock:
        sock.sendall(raw)
        return read_response(sock, head_only)


def get(path, headers=None, method="GET", body=b"", version="HTTP/1.1"):
    """One request on a new connection with Connection: close; (status, headers dict, body)."""
    lines = ["%s %s %s" % (method, path, version), "Host: 127.0.0.1:888", "Connection: close"]
    for name, value in (headers or {}).items():
        lines.append("%s: %s" % (name, value))
    if body:
        lines.append("Content-Length: %d" % len(body))
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
    result = exchange(raw, head_only=(method == "HEAD"))
    status, header_list, body, _ = result
    return status, {name.lower(): value for name, value in header_list}, body


def send_pieces(sock, pieces):
    """Sends each piece of an iterable of bytes in turn; returns how many bytes went out."""
    sent = 0
    for piece in pieces:
        sock.sendall(piece)
        sent += len(piece)
    return sent


def wait_until(predicate, timeout, interval=0.05):
    """Polls predicate until it holds or timeout seconds pass; returns its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return predicate()


def descriptor_count(pid):
    """How many descriptors a running process holds open."""
    return len(os.listdir("/proc/%d/fd" % pid))


def resident_bytes(pid):
    """The resident size of a running process (VmRSS), in bytes."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def cpu_seconds(pid):
    """The user and system CPU time a running process has used, in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def with_peak_resident_growth(pid, action, interval=0.01):
    """Runs action() while sampling the resident size of process pid every interval seconds.

    Returns action's result and the largest size seen over the one at the start, in bytes."""
    baseline = resident_bytes(pid)
    peak = [baseline]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], resident_bytes(pid))
            time.sleep(interval)

    sampler = threading.Thread(target=sample)
    sampler.start()
    try:
        result = action()
    finally:
        done.set()
        sampler.join()
    return result, peak[0] - baseline


def closed_without_response(sock, timeout=10.0):
    """True when the peer closes the connection without sending a byte."""
    sock.settimeout(timeout)
    try:
        return sock.recv(65536) == b""
    except ConnectionResetError:
        return True
