#!/usr/bin/env python3
"""A cold process answering one call: `heye-cli call getMeta` on a profile beside the sqlite3 command line
reading the same value from the same file, each run RUNS times in turn; prints the medians of wall and CPU
time (user + system, from the kernel's accounting of each child) and their ratios as JSON.

    bench/cold_start.py --cli build/cli/heye-cli --profile DIR [--runs 30] [--out FILE]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def measure(command):
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(command))
    return (time.perf_counter() - start) * 1000, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--runs", type=int, default=30)
    parser.add_argument("--out")
    options = parser.parse_args()
    sqlite3 = shutil.which("sqlite3")
    if not sqlite3:
        sys.exit("the sqlite3 command line is not installed")
    heye = [options.cli, "--profile", options.profile, "call", "getMeta", '{"key":"schema_version"}']
    bare = [sqlite3, os.path.join(options.profile, "life.db"), "SELECT value FROM meta WHERE key = 'schema_version'"]
    measure(heye)  # the first opening of a copied profile may settle its indexes
    runs = {"heye": [], "sqlite3": []}
    for _ in range(options.runs):  # interleaved, so a burst of load elsewhere hits both
        runs["heye"].append(measure(heye))
        runs["sqlite3"].append(measure(bare))
    out = {}
    for name, samples in runs.items():
        out[name + "_wall_ms"] = round(statistics.median(s[0] for s in samples), 2)
        out[name + "_cpu_ms"] = round(statistics.median(s[1] for s in samples), 2)
    out["wall_ratio"] = round(out["heye_wall_ms"] / out["sqlite3_wall_ms"], 2)
    out["cpu_ratio"] = round(out["heye_cpu_ms"] / out["sqlite3_cpu_ms"], 2)
    text = json.dumps(out)
    print(text)
    if options.out:
        with open(options.out, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
