"""Turns the raw output of one bench/run into the table it prints and the JSON file it writes.

Usage: report.py RESULTS_DIR OUT_JSON
RESULTS_DIR holds meta.json, scenarios.tsv, the wrk outputs NAME__SERVER__ROUND.txt (SERVER
paydesk, nginx, and for the rows that print, reference), probe.json and idle.json, all written
by bench/run.
"""
import glob
import json
import os
import re
import statistics
import sys

SERVERS = ("paydesk", "nginx")
UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}


def milliseconds(text):
    match = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    return float(match.group(1)) * UNITS[match.group(2)] if match else None


def parse_wrk(text):
    run = {"rps": 0.0, "p50_ms": None, "p99_ms": None, "requests": 0, "errors": 0, "non_2xx": 0}
    if match := re.search(r"Requests/sec:\s+([\d.]+)", text):
        run["rps"] = float(match.group(1))
    if match := re.search(r"(\d+) requests in", text):
        run["requests"] = int(match.group(1))
    for percent, key in (("50", "p50_ms"), ("99", "p99_ms")):
        if match := re.search(r"^\s+%s%%\s+(\S+)" % percent, text, re.M):
            run[key] = milliseconds(match.group(1))
    if match := re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)",
                          text):
        run["errors"] = sum(int(n) for n in match.groups())
    if match := re.search(r"Non-2xx or 3xx responses: (\d+)", text):
        run["non_2xx"] = int(match.group(1))
    run["steal_percent"] = None
    if match := re.search(r"Machine steal ticks: (\d+) over (\d+)s on (\d+) CPUs", text):
        ticks, seconds, cpus = (int(n) for n in match.groups())
        run["steal_percent"] = 100.0 * ticks / (os.sysconf("SC_CLK_TCK") * seconds * cpus)
    run["cpu_us_per_request"] = None
    if match := re.search(r"Server CPU ticks: (\d+) at (\d+)/s", text):
        if run["requests"]:
            seconds = int(match.group(1)) / int(match.group(2))
            run["cpu_us_per_request"] = seconds * 1e6 / run["requests"]
    return run


def median_run(runs):
    """The median of each figure over the rounds, so one disturbed round does not decide."""
    def median_of(key):
        values = [r[key] for r in runs if r[key] is not None]
        return statistics.median(values) if values else None
    return {
        "rps": median_of("rps"),
        "p50_ms": median_of("p50_ms"),
        "p99_ms": median_of("p99_ms"),
        "cpu_us_per_request": median_of("cpu_us_per_request"),
        "steal_percent": median_of("steal_percent"),
        "rounds_rps": [r["rps"] for r in runs],
        "rounds_p99_ms": [r["p99_ms"] for r in runs],
        "rounds_steal_percent": [r["steal_percent"] for r in runs],
        "errors": sum(r["errors"] for r in runs),
        "non_2xx": sum(r["non_2xx"] for r in runs),
    }


def median_of_round_ratios(paydesk_values, nginx_values):
    """Each round runs the two servers back to back: the median of the rounds' own ratios is
    steadier than a ratio of medians when the machine's speed drifts between rounds, and a host
    that disturbs a few rounds moves single ratios, not the median."""
    ratios = [a / b for a, b in zip(paydesk_values, nginx_values) if a is not None and b]
    return round(statistics.median(ratios), 3) if ratios else None


def fmt_ratio(value):
    return "-" if value is None else "%.2f" % value


def fmt_ms(value):
    if value is None:
        return "-"
    return "%.3f" % value if value < 10 else "%.1f" % value


def fmt_us(value):
    return "-" if value is None else "%.1f" % value


def main():
    results_dir, out_path = sys.argv[1], sys.argv[2]
    with open(os.path.join(results_dir, "meta.json")) as f:
        meta = json.load(f)
    with open(os.path.join(results_dir, "probe.json")) as f:
        probe = json.load(f)
    idle = None
    if os.path.exists(os.path.join(results_dir, "idle.json")):
        with open(os.path.join(results_dir, "idle.json")) as f:
            idle = json.load(f)
    fairness = None
    if os.path.exists(os.path.join(results_dir, "fairness.json")):
        with open(os.path.join(results_dir, "fairness.json")) as f:
            fairness = json.load(f)

    scenarios = []
    with open(os.path.join(results_dir, "scenarios.tsv")) as f:
        for line in f:
            name, path, header = (line.rstrip("\n").split("\t") + [""])[:3]
            row = {"scenario": name, "path": path, "header": header}
            for server in SERVERS:
                runs = []
                for round_no in range(1, meta["rounds"] + 1):
                    file = os.path.join(results_dir, "%s__%s__%d.txt" % (name, server, round_no))
                    if os.path.exists(file):
                        with open(file) as wrk_out:
                            runs.append(parse_wrk(wrk_out.read()))
                row[server] = median_run(runs) if runs else None
            if not row["paydesk"] and not row["nginx"]:
                continue
            for server in SERVERS:
                row[server + "_reply"] = probe.get(name, {}).get(server)
            row["rounds_run_again"] = len(glob.glob(os.path.join(
                results_dir, glob.escape(name) + "__paydesk__*.disturbed*.txt")))
            p, n = row["paydesk"], row["nginx"]
            row["ratio"] = row["p99_ratio"] = None
            if p and n:
                row["ratio"] = median_of_round_ratios(p["rounds_rps"], n["rounds_rps"])
                row["p99_ratio"] = median_of_round_ratios(p["rounds_p99_ms"], n["rounds_p99_ms"])
            # The rows whose requests print are judged against nginx logging a line per request;
            # against nginx answering a constant they are kept for reference only.
            reference_runs = []
            for round_no in range(1, meta["rounds"] + 1):
                file = os.path.join(results_dir, "%s__reference__%d.txt" % (name, round_no))
                if os.path.exists(file):
                    with open(file) as wrk_out:
                        reference_runs.append(parse_wrk(wrk_out.read()))
            if reference_runs and p:
                r = median_run(reference_runs)
                row["reference"] = {
                    "nginx_answers": meta["settings"].get("reference"),
                    "nginx": r,
                    "rps_paydesk_over_nginx": median_of_round_ratios(p["rounds_rps"],
                                                                     r["rounds_rps"]),
                    "p99_paydesk_over_nginx": median_of_round_ratios(p["rounds_p99_ms"],
                                                                     r["rounds_p99_ms"]),
                }
            scenarios.append(row)

    header = ("scenario", "rps paydesk", "rps nginx", "ratio", "p50 paydesk", "p50 nginx",
              "p99 paydesk", "p99 nginx", "p99 ratio", "cpu us/req p/n", "steal %", "status p/n")
    lines = []
    for row in scenarios:
        p, n = row["paydesk"] or {}, row["nginx"] or {}
        statuses = "%s/%s" % ((row["paydesk_reply"] or {}).get("status", "-"),
                              (row["nginx_reply"] or {}).get("status", "-"))
        lines.append((row["scenario"], "%.0f" % p.get("rps", 0), "%.0f" % n.get("rps", 0),
                      fmt_ratio(row["ratio"]), fmt_ms(p.get("p50_ms")), fmt_ms(n.get("p50_ms")),
                      fmt_ms(p.get("p99_ms")), fmt_ms(n.get("p99_ms")),
                      fmt_ratio(row["p99_ratio"]),
                      "%s/%s" % (fmt_us(p.get("cpu_us_per_request")),
                                 fmt_us(n.get("cpu_us_per_request"))),
                      fmt_us(statistics.median([s for s in (p.get("steal_percent"),
                                                            n.get("steal_percent")) if s is not None]
                                               or [0.0])), statuses))
    if idle:
        lines.append(("idle conns (B/conn)", "%.0f" % idle["paydesk"]["bytes_per_connection"],
                      "%.0f" % idle["nginx"]["bytes_per_connection"],
                      "%.2f" % (idle["paydesk"]["bytes_per_connection"] /
                                max(1.0, idle["nginx"]["bytes_per_connection"])),
                      "", "", "", "", "", "", "", "%d conns" % idle["connections"]))
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *lines)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(line, widths))))
    print("latencies in ms; cpu: server CPU time per request in microseconds; steal: CPU time the "
          "host took from this machine during the runs; each figure is the median of %d rounds "
          "(the ratios: of the rounds' own ratios, paydesk / nginx)" % meta["rounds"])
    for row in scenarios:
        if row.get("reference"):
            r = row["reference"]
            print("reference: %s against nginx answering a constant and logging nothing: "
                  "%.0f requests/s, p99 %s ms; ratio %s, p99 ratio %s" % (
                      row["scenario"], r["nginx"]["rps"], fmt_ms(r["nginx"]["p99_ms"]),
                      fmt_ratio(r["rps_paydesk_over_nginx"]),
                      fmt_ratio(r["p99_paydesk_over_nginx"])))
    for row in scenarios:
        for server in SERVERS:
            run = row[server]
            if run and (run["errors"] or run["non_2xx"]):
                print("note: %s on %s: %d socket errors, %d non-2xx/3xx replies" % (
                    row["scenario"], server, run["errors"], run["non_2xx"]))
        if row["rounds_run_again"]:
            print("note: %s: %d round(s) run again, the host having taken more than %s%% of the "
                  "CPUs" % (row["scenario"], row["rounds_run_again"],
                            meta["settings"].get("steal_limit_percent")))
        reply = row["paydesk_reply"] or {}
        if reply.get("status") not in (200, 206):
            print("note: paydesk answers %s with %s; its row does not measure the real route" % (
                row["scenario"], reply.get("status")))

    if fairness:
        alone, beside = fairness["alone"], fairness["beside_heavy"]
        print("fairness (paydesk): a fresh request alone p50 %.2f / p99 %.2f / max %.2f ms; beside "
              "%d heavy clients (10 MiB form bodies, %d answered meanwhile) p50 %.2f / p99 %.2f / "
              "max %.2f ms" % (alone["median_ms"], alone["p99_ms"], alone["max_ms"],
                               fairness["heavy_clients"], fairness["heavy_answered"],
                               beside["median_ms"], beside["p99_ms"], beside["max_ms"]))

    document = dict(meta, scenarios=scenarios, idle=idle, fairness=fairness)
    with open(out_path, "w") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print("figures written to", out_path)


if __name__ == "__main__":
    main()
