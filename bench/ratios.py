#!/usr/bin/env python3
"""Prints the ratios the benchmarks are judged by, from the JSON files `make bench` leaves in build/bench:
every X against its X_BareSql measured in the same run (CPU time), the Today figures on the longest history
against the shortest, and serve's calls per second at 8 and 32 clients against 1 client, and a cold `heye-cli call` against the sqlite3 command line.

    bench/ratios.py build/bench
"""
import glob
import json
import os
import sys


def load(folder):
    runs = {}
    for path in sorted(glob.glob(os.path.join(folder, "bench_*.json"))):
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError):
            continue
        program = os.path.basename(path)[: -len(".json")]
        for b in data.get("benchmarks", []):
            if b.get("run_type", "iteration") == "iteration" and "error_occurred" not in b:
                runs[(program, b["name"])] = b
    return runs


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "build/bench"
    runs = load(folder)
    print("== ratios (same run; CPU time)")
    for (program, name), b in sorted(runs.items()):
        head, sep, tail = name.partition("/")
        if head.endswith("_BareSql"):
            continue
        bare = runs.get((program, head + "_BareSql" + sep + tail))
        if bare and bare["cpu_time"] > 0:
            print("%-20s %-44s %6.2fx bare SQL" % (program, name, b["cpu_time"] / bare["cpu_time"]))
    today = {int(n.split("/")[1]): b for (p, n), b in runs.items()
             if p == "bench_today" and n.startswith("BM_TodayFigures/")}
    if len(today) >= 2:
        small, large = min(today), max(today)
        print("%-20s %-44s %6.2fx the %d-entry figure" % ("bench_today", "BM_TodayFigures/%d" % large,
                                                       today[large]["cpu_time"] / today[small]["cpu_time"], small))
    serve = {int(n.split("/")[1]): b for (p, n), b in runs.items()
             if p == "bench_serve_clients" and n.startswith("BM_ServeTodayFigures/")}
    if 1 in serve:
        for clients in sorted(serve):
            b = serve[clients]
            print("%-20s %-44s %6.2fx 1 client (%.0f calls/s, p99 %.1f ms, %d cores)" % (
                "bench_serve_clients", "todayFigures, %d clients" % clients,
                b["calls_per_s"] / serve[1]["calls_per_s"], b["calls_per_s"], b["p99_ms"], b.get("cores", 0)))
    cold = os.path.join(folder, "cold_start.json")
    if os.path.exists(cold):
        with open(cold) as f:
            c = json.load(f)
        print("%-20s %-44s %6.2fx sqlite3 (wall %.2fx; %.1f against %.1f ms CPU)" % (
            "cold_start", "heye-cli call getMeta, 100k profile", c["cpu_ratio"], c["wall_ratio"],
            c["heye_cpu_ms"], c["sqlite3_cpu_ms"]))
    sync_cost(folder)


# The sync cost figures (bench/sync_cost.py), each beside the goal it is read against.
SYNC_GOALS = [
    ("one_change_sent_bytes", "one edited entry, bytes to send", lambda v: "%.1f KB" % (v / 1024), 64 * 1024),
    ("one_change_requests", "one edited entry, requests to send", str, 4),
    ("one_change_receive_requests", "one edited entry, requests to receive", str, 3),
    ("idle_sync_requests", "idle sync, requests", str, 1),
    ("one_change_wall_s", "one-change sync, wall (key derivation in)", lambda v: "%.2f s" % v, 1.0),
    ("rss_mb_send_100k", "first sync, peak RSS sending", lambda v: "%.0f MB" % v, 100),
    ("rss_mb_receive_100k", "first sync, peak RSS receiving", lambda v: "%.0f MB" % v, 100),
    ("first_sync_vs_rows_zstd", "first sync bytes / zstd -3 of the rows' JSON", lambda v: "%.2fx" % v, 1.2),
]


def sync_cost(folder):
    path = os.path.join(folder, "sync_cost.json")
    if not os.path.exists(path):
        return
    with open(path) as f:
        channels = json.load(f)
    for c in channels:
        name = "sync_cost/" + c.get("channel", "?")
        if "error" in c:
            print("%-20s failed: %s" % (name, c["error"].splitlines()[-1] if c["error"] else "?"))
            continue
        for key, label, shown, goal in SYNC_GOALS:
            if c.get(key) is None:
                continue
            verdict = "ok" if c[key] <= goal else "OVER"
            print("%-20s %-44s %10s (goal <= %s: %s)" % (name, label, shown(c[key]), shown(goal), verdict))
        print("%-20s %-44s %6.2fx 10k (%.0f against %.0f MB)" % (
            name, "first sync RSS sending, %dk" % (c["entries"] // 1000), c["rss_send_100k_vs_10k"],
            c["rss_mb_send_100k"], c["rss_mb_send_10k"]))
        if c.get("rss_mb_one_change_100k") is not None:
            print("%-20s %-44s %6.0f MB (a cold syncState call %.0f MB)" % (
                name, "one-change sync, peak RSS", c["rss_mb_one_change_100k"], c["rss_mb_cold_call_100k"]))
        print("%-20s %-44s %6.2fx a cold syncState call" % (name, "one-change sync, wall",
                                                          c["one_change_wall_vs_cold_call"] or 0))
        print("%-20s %-44s %6.2fx zstd -3 of the SQLite file" % (name, "first sync bytes",
                                                               c["first_sync_vs_file_zstd"]))


if __name__ == "__main__":
    main()
