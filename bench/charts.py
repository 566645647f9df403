"""Draws the benchmark's figures as SVG charts (matplotlib, Debian's python3-matplotlib).

Usage: charts.py RESULTS_JSON OUT_DIR      the charts of a bench/run (and its --sweep)
       charts.py --soak SOAK_JSON OUT_SVG  memory and rate over time of a bench/run --soak
Writes into OUT_DIR: chart-main.svg (each scenario's ratios to nginx), chart-connections.svg
and chart-cpus.svg (rate and p99 of /pay and the style sheet against connections and serving
CPUs, paydesk beside nginx), chart-growth.svg (the growth rows) and chart-idle.svg (resident
bytes per idle connection). A chart whose figures the file lacks is left out. The charts show
the judged rows: where a row also carries a reference (nginx answering a constant, logging
nothing), it is drawn dashed beside them.
"""
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

plt.rcParams.update({"svg.hashsalt": "paydesk", "svg.fonttype": "none", "font.size": 9,
                     "axes.grid": True, "grid.alpha": 0.3})
PAYDESK, NGINX, REFERENCE = "#1f77b4", "#2ca02c", "#7f7f7f"
NAMES = {"pay": "/pay", "nodify": "/nodify", "returnpage": "/returnpage", "home": "home page",
         "css_10k": "style sheet (10 KiB)", "image_1m": "image (1 MiB)",
         "image_range": "range of the image", "listing": "listing"}


def save(figure, path):
    figure.savefig(path, format="svg", metadata={"Date": None}, bbox_inches="tight")
    plt.close(figure)
    print("chart:", path)


def nginx_label(doc, row):
    settings = doc.get("settings", {})
    if settings.get("nginx_access_log") or (row.get("reference") is not None):
        return "nginx, a log line per request"
    return "nginx"


def main_chart(doc, out_dir):
    rows = [r for r in doc.get("scenarios", []) if r.get("ratio") is not None]
    if not rows:
        return
    figure, axis = plt.subplots(figsize=(8, 3.2))
    xs = range(len(rows))
    axis.bar([x - 0.2 for x in xs], [r["ratio"] for r in rows], 0.4, color=PAYDESK,
             label="rate, paydesk / nginx (higher is better)")
    axis.bar([x + 0.2 for x in xs], [r["p99_ratio"] or 0 for r in rows], 0.4, color="#ff7f0e",
             label="p99, paydesk / nginx (lower is better)")
    axis.axhline(1.0, color="black", linewidth=0.8)
    axis.set_xticks(list(xs), [NAMES.get(r["scenario"], r["scenario"]) for r in rows],
                    rotation=20, ha="right")
    axis.set_ylabel("ratio")
    settings = doc.get("settings", {})
    axis.set_title("Main run: %s connections, paydesk on CPUs %s" % (
        settings.get("connections"), settings.get("server_cpus")))
    axis.legend(loc="upper left", fontsize=8)
    save(figure, os.path.join(out_dir, "chart-main.svg"))


def series(points, scenario):
    """(x, paydesk run, nginx run, reference run, doc) per sweep point holding the scenario."""
    found = []
    for x, doc in points:
        for row in doc.get("scenarios", []):
            if row["scenario"] == scenario and row.get("paydesk") and row.get("nginx"):
                reference = (row.get("reference") or {}).get("nginx")
                found.append((x, row["paydesk"], row["nginx"], reference, doc, row))
    return found


def sweep_chart(points, x_label, title, path, log_x):
    scenarios = [s for s in ("pay", "css_10k") if series(points, s)]
    if not scenarios:
        return
    figure, axes = plt.subplots(len(scenarios), 2, figsize=(8, 3 * len(scenarios)),
                                squeeze=False)
    for i, scenario in enumerate(scenarios):
        found = series(points, scenario)
        xs = [f[0] for f in found]
        for j, (key, scale, unit) in enumerate((("rps", 1e-3, "thousand requests/s"),
                                               ("p99_ms", 1.0, "p99, ms"))):
            axis = axes[i][j]
            axis.plot(xs, [f[1][key] * scale for f in found], "o-", color=PAYDESK,
                      label="paydesk")
            axis.plot(xs, [f[2][key] * scale for f in found], "s-", color=NGINX,
                      label=nginx_label(found[0][4], found[0][5]))
            with_reference = [f for f in found if f[3]]
            if with_reference:
                axis.plot([f[0] for f in with_reference],
                          [f[3][key] * scale for f in with_reference], "^--", color=REFERENCE,
                          label="nginx answering a constant (reference)")
            if log_x:
                axis.set_xscale("log")
            axis.set_xticks(xs, [format(x, ",") for x in xs])
            if key == "p99_ms" and log_x:
                axis.set_yscale("log")
            else:
                axis.set_ylim(bottom=0)
            axis.minorticks_off()
            axis.set_xlabel(x_label)
            axis.set_ylabel(unit)
            axis.set_title("%s: %s" % (NAMES.get(scenario, scenario),
                                       "rate" if key == "rps" else "p99 latency"))
            axis.legend(fontsize=7)
    figure.suptitle(title)
    figure.tight_layout()
    save(figure, path)


def growth_chart(sweep, out_dir):
    rows = []
    for name, label in (("page_100k", "home page,\n100 KiB of text"),
                        ("page_1m", "home page,\n1 MiB of text"),
                        ("listing_10k", "listing of\n10,000 entries")):
        for row in (sweep.get(name) or {}).get("scenarios", []):
            if row.get("paydesk") and row.get("nginx"):
                rows.append((label, row))
    if not rows:
        return
    figure, axes = plt.subplots(2, len(rows), figsize=(8, 5), squeeze=False)
    for j, (label, row) in enumerate(rows):
        for i, (key, unit) in enumerate((("rps", "requests/s"), ("p99_ms", "p99, ms"))):
            axis = axes[i][j]
            values = [row["paydesk"][key], row["nginx"][key]]
            axis.bar([0, 1], values, color=[PAYDESK, NGINX])
            axis.set_xticks([0, 1], ["paydesk", "nginx"])
            axis.set_ylabel(unit)
            axis.set_title(label if i == 0 else "", fontsize=9)
            for x, value in enumerate(values):
                axis.annotate(format(value, ",.0f") if value >= 100 else "%.3g" % value,
                              (x, value), ha="center", va="bottom", fontsize=7)
    figure.suptitle("How cost grows: large pages (nginx: the same bytes as a file) and a listing "
                    "(nginx: autoindex)", fontsize=9)
    figure.tight_layout()
    save(figure, os.path.join(out_dir, "chart-growth.svg"))


def idle_chart(doc, out_dir):
    points = []
    for source in [doc] + [p for p in (doc.get("sweep") or {}).values()]:
        idle = (source or {}).get("idle")
        if idle and idle.get("paydesk") and idle.get("nginx"):
            points.append((idle["connections"], idle["paydesk"]["bytes_per_connection"],
                           idle["nginx"]["bytes_per_connection"]))
    points = sorted(set(points))
    if not points:
        return
    figure, axis = plt.subplots(figsize=(6, 3))
    xs = range(len(points))
    axis.bar([x - 0.2 for x in xs], [p[1] for p in points], 0.4, color=PAYDESK, label="paydesk")
    axis.bar([x + 0.2 for x in xs], [p[2] for p in points], 0.4, color=NGINX, label="nginx")
    for x, p in zip(xs, points):
        axis.annotate("%.0f" % p[1], (x - 0.2, p[1]), ha="center", va="bottom", fontsize=7)
        axis.annotate("%.0f" % p[2], (x + 0.2, p[2]), ha="center", va="bottom", fontsize=7)
    axis.set_xticks(list(xs), ["%s connections" % format(p[0], ",") for p in points])
    axis.set_ylabel("resident bytes per connection")
    axis.set_title("Idle keep-alive connections (lower is better)")
    axis.legend(fontsize=8)
    save(figure, os.path.join(out_dir, "chart-idle.svg"))


def results_charts(path, out_dir):
    with open(path) as f:
        doc = json.load(f)
    main_chart(doc, out_dir)
    sweep = doc.get("sweep") or {}
    by_connections = sorted((d["settings"]["connections"], d) for n, d in sweep.items()
                            if n.startswith("connections_") and d)
    sweep_chart(by_connections, "connections",
                "Rate and p99 against connections (4 s runs, median of the rounds)",
                os.path.join(out_dir, "chart-connections.svg"), log_x=True)
    by_cpus = sorted((d["settings"]["nginx_workers"], d) for n, d in sweep.items()
                     if n.startswith("cpus_") and d)
    sweep_chart(by_cpus, "serving CPUs (wrk on as many others)",
                "Rate and p99 against serving CPUs (64 connections)",
                os.path.join(out_dir, "chart-cpus.svg"), log_x=False)
    growth_chart(sweep, out_dir)
    idle_chart(doc, out_dir)


def soak_chart(path, out_path):
    with open(path) as f:
        doc = json.load(f)
    samples = doc["samples"]
    minutes = [s["t_s"] / 60 for s in samples]
    figure, axes = plt.subplots(3, 1, figsize=(8, 7), sharex=True)
    memory = doc["memory"]
    axes[0].plot(minutes, [s["rss_kib"] / 1024 for s in samples], color=PAYDESK)
    warm = memory["after_warmup_s"] / 60
    axes[0].axvline(warm, color=REFERENCE, linestyle=":", linewidth=1)
    median = memory["median_kib"] / 1024
    axes[0].fill_between([warm, minutes[-1]], median - memory["allowed_mib"],
                         median + memory["allowed_mib"], color=NGINX, alpha=0.15,
                         label="allowed band after the warm-up")
    axes[0].set_ylabel("resident memory, MiB")
    axes[0].set_ylim(bottom=0)
    axes[0].legend(fontsize=7, loc="lower right")
    segments = [s for s in doc["segments"] if s.get("paced")]
    starts = [0.0] + [s["t_end_s"] / 60 for s in doc["segments"]][:-1]
    paced_starts = [start for start, s in zip(starts, doc["segments"]) if s.get("paced")]
    for start, segment in zip(paced_starts, segments):
        axes[1].plot([start, segment["t_end_s"] / 60], [segment["rps"] / 1e3] * 2,
                     color=PAYDESK, linewidth=2)
    lines = []
    for before, after in zip(samples, samples[1:]):
        seconds = after["t_s"] - before["t_s"]
        if seconds > 0:
            lines.append(((before["t_s"] + after["t_s"]) / 120,
                          (after["stdout_lines"] - before["stdout_lines"]) / seconds / 1e3))
    if lines:
        axes[1].plot([l[0] for l in lines], [l[1] for l in lines], color="#ff7f0e",
                     linewidth=0.8, label="console lines/s (thousands)")
    axes[1].plot([], [], color=PAYDESK, linewidth=2, label="replies/s of wrk's mix (thousands)")
    axes[1].axhline(doc["capacity_rps"] / 2e3, color=REFERENCE, linestyle="--", linewidth=0.8,
                    label="half the measured capacity")
    axes[1].set_ylabel("thousands per second")
    axes[1].set_ylim(bottom=0)
    axes[1].legend(fontsize=7, loc="lower right")
    axes[2].plot(minutes, [s["fds"] for s in samples], color=PAYDESK, label="descriptors")
    axes[2].plot(minutes, [s["threads"] for s in samples], color=NGINX, label="threads")
    axes[2].set_ylabel("count")
    axes[2].set_yscale("log")
    axes[2].set_xlabel("minutes")
    axes[2].legend(fontsize=7, loc="center right")
    figure.suptitle("Soak: %.0f minutes of mixed traffic at about half the capacity (%s)" % (
        doc["minutes"], "passed" if doc["passed"] else "FAILED"))
    figure.tight_layout()
    save(figure, out_path)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--soak":
        soak_chart(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3:
        results_charts(sys.argv[1], sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
