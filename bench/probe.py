"""Sends each scenario's request once and records what the server answers.

Usage: probe.py SERVER PORT SCENARIOS_TSV RESULTS_DIR
Merges {scenario: {SERVER: {status, length, content_type}}} into RESULTS_DIR/probe.json and, for
SERVER paydesk, writes RESULTS_DIR/body_NAME.nginx: the reply body as an nginx string literal of
the same byte length (characters that nginx would read as syntax or variables become "x").
"""
import http.client
import json
import os
import sys


def nginx_literal(body):
    out = bytearray()
    for byte in body:
        out += b"x" if byte in b"'\\$\r\n{};" or byte < 0x20 else bytes([byte])
    return bytes(out)


def main():
    server, port, scenarios_file, results_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    probe_file = os.path.join(results_dir, "probe.json")
    probe = {}
    if os.path.exists(probe_file):
        with open(probe_file) as f:
            probe = json.load(f)
    with open(scenarios_file) as f:
        rows = [(line.rstrip("\n").split("\t") + [""])[:3] for line in f]
    for name, path, header in rows:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        headers = {}
        if header:
            key, _, value = header.partition(":")
            headers[key.strip()] = value.strip()
        connection.request("GET", path, headers=headers)
        reply = connection.getresponse()
        body = reply.read()
        connection.close()
        probe.setdefault(name, {})[server] = {
            "status": reply.status,
            "length": len(body),
            "content_type": reply.getheader("Content-Type"),
        }
        if server == "paydesk":
            with open(os.path.join(results_dir, "body_%s.nginx" % name), "wb") as f:
                f.write(nginx_literal(body))
    with open(probe_file, "w") as f:
        json.dump(probe, f, indent=2)


if __name__ == "__main__":
    main()
