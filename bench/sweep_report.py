"""Prints the tables of bench/run --sweep and adds its figures to the run's JSON file.

Usage: sweep_report.py SWEEP_DIR OUT_JSON
SWEEP_DIR holds one JSON file per point, each written by report.py for a run of its own:
connections_N, cpus_N, page_100k, page_1m, listing_10k and idle_N.
"""
import json
import os
import sys


def load(sweep_dir, name):
    path = os.path.join(sweep_dir, name + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return json.load(f)


def fmt(value, form="%.2f"):
    return "-" if value is None else form % value


def ms(value):
    return "-" if value is None else ("%.3f" % value if value < 10 else "%.1f" % value)


def row_cells(row):
    p, n = row.get("paydesk") or {}, row.get("nginx") or {}
    return [fmt(p.get("rps"), "%.0f"), fmt(n.get("rps"), "%.0f"), fmt(row.get("ratio")),
            ms(p.get("p99_ms")), ms(n.get("p99_ms")), fmt(row.get("p99_ratio")),
            str(row.get("rounds_run_again", 0)), reference_cell(row)]


def reference_cell(row):
    """Against nginx answering a constant and logging nothing, where the row prints."""
    r = row.get("reference")
    if not r:
        return "-"
    return "%s / %s" % (fmt(r.get("rps_paydesk_over_nginx")), fmt(r.get("p99_paydesk_over_nginx")))


FIGURES = ["rps paydesk", "rps nginx", "ratio", "p99 paydesk", "p99 nginx", "p99 ratio",
           "runs again", "reference ratio / p99"]


def table(title, header, lines):
    print("\n" + title)
    if not lines:
        print("(not measured)")
        return
    widths = [max(len(str(c)) for c in column) for column in zip(header, *lines)]
    print("  ".join(h.ljust(w) for h, w in zip(header, widths)))
    print("  ".join("-" * w for w in widths))
    for line in lines:
        print("  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                        for i, (c, w) in enumerate(zip(line, widths))))


def main():
    sweep_dir, out_path = sys.argv[1], sys.argv[2]
    points = {name[:-5]: load(sweep_dir, name[:-5])
              for name in sorted(os.listdir(sweep_dir)) if name.endswith(".json")}

    def scenario_lines(names, label):
        lines = []
        for name in names:
            doc = points.get(name)
            if not doc:
                continue
            for row in doc["scenarios"]:
                lines.append([row["scenario"], label(doc)] + row_cells(row))
        return lines

    by_connections = sorted((n for n in points if n.startswith("connections_")),
                            key=lambda n: int(n.split("_")[1]))
    table("Connections (each the median of its rounds)", ["scenario", "connections"] + FIGURES,
          scenario_lines(by_connections, lambda d: d["settings"]["connections"]))
    by_cpus = sorted((n for n in points if n.startswith("cpus_")), key=lambda n: int(n.split("_")[1]))
    table("Serving CPUs (paydesk threads / nginx workers; wrk on as many others)",
          ["scenario", "serving CPUs"] + FIGURES,
          scenario_lines(by_cpus, lambda d: "%d (CPUs %s)" % (d["settings"]["nginx_workers"],
                                                             d["settings"]["server_cpus"])))
    growth = []
    for name, label in (("page_100k", "home page, 100 KiB"), ("page_1m", "home page, 1 MiB"),
                        ("listing_10k", "listing, 10,000 entries")):
        doc = points.get(name)
        for row in (doc or {}).get("scenarios", []):
            lengths = "%s / %s" % ((row.get("paydesk_reply") or {}).get("length", "-"),
                                   (row.get("nginx_reply") or {}).get("length", "-"))
            growth.append([label] + row_cells(row) + [lengths])
    table("Growth (nginx: the same bytes as a static file; its autoindex)",
          ["row"] + FIGURES + ["reply bytes p / n"], growth)
    idle = []
    for name in sorted((n for n in points if n.startswith("idle_")),
                       key=lambda n: int(n.split("_")[1])):
        doc = points[name]
        if doc and doc.get("idle"):
            i = doc["idle"]
            idle.append([i["connections"], "%.0f" % i["paydesk"]["bytes_per_connection"],
                         "%.0f" % i["nginx"]["bytes_per_connection"]])
    table("Idle keep-alive connections (resident bytes each)",
          ["connections", "paydesk", "nginx"], idle)

    document = {}
    if os.path.exists(out_path):
        with open(out_path) as f:
            document = json.load(f)
    document["sweep"] = points
    with open(out_path, "w") as f:
        json.dump(document, f, indent=2, ensure_ascii=False)
        f.write("\n")
    print("sweep figures added to", out_path)


if __name__ == "__main__":
    main()
