#!/usr/bin/env python3
"""Whole-process throughput of `heye-cli serve`: N clients, each on its own keep-alive connection, call one
bridge command back to back for a while; prints requests per second, latency percentiles and how many
requests had to open a new connection.

    bench/serve_load.py --cli build/cli/heye-cli --profile /tmp/life-100k --clients 8 --seconds 20

The profile is used as it is (seed one first with `heye-cli --profile DIR seed --entries N`).
"""
import argparse
import http.client
import json
import signal
import subprocess
import sys
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--profile", required=True)
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--command", default="todayFigures")
    parser.add_argument("--args", default="{}")
    options = parser.parse_args()

    server = subprocess.Popen([options.cli, "--profile", options.profile, "serve", "--port", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        address = urllib.parse.urlparse(server.stdout.readline().strip())
        token = urllib.parse.parse_qs(address.query)["token"][0]
        port = address.port
        body = options.args.encode()
        path = "/bridge/" + options.command
        headers = {"X-Heye-Token": token, "Content-Type": "application/json"}

        # One warm-up call opens the database before the clock starts.
        warm = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        warm.request("POST", path, body, headers)
        answer = json.loads(warm.getresponse().read())
        if not answer.get("ok"):
            sys.exit("the command failed: %s" % answer)
        warm.close()

        latencies = []
        connects = [0]
        failures = [0]
        lock = threading.Lock()
        stop_at = time.monotonic() + options.seconds

        def client():
            mine = []
            opened = 0
            failed = 0
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
            while time.monotonic() < stop_at:
                if conn.sock is None:
                    opened += 1
                start = time.perf_counter()
                try:
                    conn.request("POST", path, body, headers)
                    response = conn.getresponse()
                    response.read()
                    if response.status != 200:
                        failed += 1
                    if response.getheader("Connection", "").lower() == "close":
                        conn.close()
                except (http.client.HTTPException, OSError):
                    failed += 1
                    conn.close()
                    continue
                mine.append(time.perf_counter() - start)
            conn.close()
            with lock:
                latencies.extend(mine)
                connects[0] += opened
                failures[0] += failed

        started = time.monotonic()
        threads = [threading.Thread(target=client) for _ in range(options.clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - started

        latencies.sort()
        count = len(latencies)

        def percentile(p):
            return latencies[min(count - 1, int(p * count))] * 1000 if count else float("nan")

        print(json.dumps({
            "command": options.command,
            "clients": options.clients,
            "requests": count,
            "requests_per_second": round(count / elapsed, 1),
            "p50_ms": round(percentile(0.50), 1),
            "p99_ms": round(percentile(0.99), 1),
            "new_connections_percent": round(100.0 * connects[0] / max(count, 1), 1),
            "failures": failures[0],
        }))
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()


if __name__ == "__main__":
    main()
