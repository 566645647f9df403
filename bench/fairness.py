"""A fresh request's latency while heavy requests run beside it.

Usage: fairness.py HOST PORT HEAVY SAMPLES
Times SAMPLES fresh requests (a new connection, GET /returnpage) one after another, first alone,
then while HEAVY clients each post a 10 MiB URL-encoded body of five million tiny pairs to /pay,
again and again. Prints one JSON object: the latencies in milliseconds (median, 99th percentile,
largest) of each phase, and how many heavy requests were answered meanwhile.
"""
import json
import socket
import sys
import threading
import time

from http_reply import read_reply

HEAVY_BODY = b"a&" * (5 * 1024 * 1024)


def fresh_request(host, port):
    started = time.perf_counter()
    with socket.create_connection((host, port), timeout=60) as sock:
        sock.sendall(b"GET /returnpage?orderid=fresh HTTP/1.1\r\nHost: h\r\n"
                     b"Connection: close\r\n\r\n")
        read_reply(sock)
    return (time.perf_counter() - started) * 1000


def heavy_client(host, port, stop, answered):
    request = (b"POST /pay HTTP/1.1\r\nHost: h\r\n"
               b"Content-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: %d\r\n\r\n" % len(HEAVY_BODY)) + HEAVY_BODY
    with socket.create_connection((host, port), timeout=120) as sock:
        while not stop.is_set():
            sock.sendall(request)
            read_reply(sock)
            answered.append(1)


def summary(latencies):
    ordered = sorted(latencies)
    return {"median_ms": round(ordered[len(ordered) // 2], 2),
            "p99_ms": round(ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))], 2),
            "max_ms": round(ordered[-1], 2)}


def main():
    host, port, heavy, samples = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    alone = [fresh_request(host, port) for _ in range(samples)]
    stop = threading.Event()
    answered = []
    clients = [threading.Thread(target=heavy_client, args=(host, port, stop, answered))
               for _ in range(heavy)]
    for client in clients:
        client.start()
    time.sleep(0.5)  # the heavy requests under way
    beside = []
    for _ in range(samples):
        beside.append(fresh_request(host, port))
        time.sleep(0.01)
    stop.set()
    for client in clients:
        client.join()
    print(json.dumps({"heavy_clients": heavy, "samples": samples, "alone": summary(alone),
                      "beside_heavy": summary(beside), "heavy_answered": len(answered)}))


if __name__ == "__main__":
    main()
