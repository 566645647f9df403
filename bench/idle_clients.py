"""Opens keep-alive connections that each carry one request and then sit idle.

Usage: idle_clients.py HOST PORT COUNT PATH
Prints "ready N" once COUNT connections have each read their whole reply, then holds them until
standard input closes. Against a loopback HOST the connections come from 127.0.0.1, 127.0.0.2, ...
in turn, 20,000 from each: one source address has too few ports for 100,000.
"""
import resource
import socket
import sys

from http_reply import read_reply

IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)  # Linux's value


def read_kept_reply(sock):
    head = read_reply(sock)
    if not head.startswith(b"HTTP/1.1 ") or b"connection: close" in head.lower():
        raise ConnectionError("the server will not keep this connection: %r" % head[:40])


def main():
    host, port, count, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    request = ("GET %s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (path, host, port)).encode()
    held = []
    for i in range(count):
        sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        sock.settimeout(10)
        if host.startswith("127."):
            # The port is chosen at connect time, so a port in TIME_WAIT towards another server
            # does not count against this one.
            sock.setsockopt(socket.SOL_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            sock.bind(("127.0.0.%d" % (1 + i // 20000), 0))
        sock.connect((host, port))
        sock.sendall(request)
        read_kept_reply(sock)
        held.append(sock)
    print("ready", len(held), flush=True)
    sys.stdin.read()
    for sock in held:
        sock.close()


if __name__ == "__main__":
    main()
