#!/usr/bin/env python3
"""What merge sync costs on the wire, through a byte- and request-counting proxy (bench/counting_proxy.py) in
front of the real servers (rclone's WebDAV and heye-sync-server, started here on 127.0.0.1), with every sync
a fresh `heye-cli call syncNow` process so its wall time includes the key derivation and its peak RSS is its
own. Figures are counts and ratios from this one run:

  - a first sync of a seeded history (--entries, 100 000 by default): bytes sent against the zstd size
    (level 3, `zstd -3`) of the rows' JSON (every synced table's rows, one {"t","r"} object each, as the
    batches carry them) and, beside it, of the whole SQLite file;
  - a new device receiving it: bytes and requests;
  - an idle sync: requests;
  - one edited entry: bytes and requests to send, requests to receive on the other device, the sync's wall
    time (against a cold `heye-cli call syncState` of the same profile, measured in the same run);
  - peak RSS of the first sync (sending and receiving) at 10 000 against 100 000 entries, and of the one-
    change sync and a cold syncState call at 100 000.

    bench/sync_cost.py --cli build/cli/heye-cli --server build/server/heye-sync-server \
        [--profile SEEDED-100K-PROFILE] [--entries 100000] [--channel webdav|official|both] [--out FILE]

Prints one JSON object per channel and writes them all to --out. The goals the figures are read against
(printed by bench/ratios.py): ≤ 64 KB and ≤ 4 requests to send one change, ≤ 3 to receive it, 1 for an
idle sync, under 1 s for a one-change sync, under 100 MB RSS, a first sync ≤ 1.2× its compressed size.
"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "soak"))
sys.path.insert(0, here)
import procs  # noqa: E402
from counting_proxy import CountingProxy  # noqa: E402

PASSWORD = "bench-同步-password"


def seeded(cli, folder, entries, given=None):
    """A profile with `entries` seeded entries: a copy of `given` when there is one."""
    if os.path.exists(folder):
        shutil.rmtree(folder)
    if given:
        shutil.copytree(given, folder)
        # The copy must not share sync settings or marks with wherever it came from.
        return folder
    os.makedirs(folder)
    subprocess.run([cli, "--profile", folder, "seed", "--entries", str(entries)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def rows_json_zstd(db_path):
    """zstd -3 size of the synced rows as JSON lines, and the raw JSON size."""
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    z = subprocess.Popen(["zstd", "-3", "-c", "-q"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    raw = 0
    out = []

    def drain():
        out.append(len(z.stdout.read()))

    t = threading.Thread(target=drain)
    t.start()
    for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"):
        cols = [c[1] for c in db.execute("PRAGMA table_info(%s)" % table)]
        if not {"created_at", "updated_at", "deleted_at", "device_id"} <= set(cols):
            continue
        for values in db.execute("SELECT * FROM %s" % table):
            line = json.dumps({"t": table, "r": dict(zip(cols, values))}, ensure_ascii=False,
                              separators=(",", ":")).encode() + b"\n"
            raw += len(line)
            z.stdin.write(line)
    z.stdin.close()
    t.join()
    z.wait()
    db.close()
    return out[0], raw


def file_zstd(path):
    with open(path, "rb") as f:
        return len(subprocess.run(["zstd", "-3", "-c", "-q"], stdin=f, stdout=subprocess.PIPE, check=True).stdout)


class Channel:
    def __init__(self, kind, root, server_bin):
        self.kind = kind
        os.makedirs(root, exist_ok=True)
        self.server = procs.DavServer(root) if kind == "webdav" else procs.SyncServer(root, server_bin)
        self.server.start()
        self.proxy = CountingProxy("127.0.0.1", self.server.port)
        self.proxy.start()
        self.registered = False

    def configure(self, cli, profile):
        call = lambda c, a: procs.cli_call_measured(cli, profile, c, a)  # noqa: E731
        call("saveSyncPassword", {"password": PASSWORD})
        if self.kind == "webdav":
            call("saveSyncConfig", {"channel": "webdav", "davUrl": self.proxy.url + "/dav",
                                    "davUser": procs.DAV_USER, "davPass": procs.DAV_PASSWORD,
                                    "remoteDir": "bench"})
        else:
            call("cloudAuth", {"serverUrl": self.proxy.url, "action": "login" if self.registered else "register",
                               "email": "bench@example.com", "password": "bench-account-pass"})
            self.registered = True

    def reset_folder(self):
        """A fresh folder (WebDAV) or account (official) for the next pair of devices."""
        self.proxy.stop()
        self.server.kill()
        shutil.rmtree(getattr(self.server, "files", None) or self.server.data, ignore_errors=True)
        if self.kind == "webdav":
            os.makedirs(self.server.files)
        self.server.start()
        self.proxy = CountingProxy("127.0.0.1", self.server.port)
        self.proxy.start()
        self.registered = False

    def close(self):
        self.proxy.stop()
        self.server.stop()


def sync(cli, profile, proxy):
    proxy.reset()
    result, wall, rss = procs.cli_call_measured(cli, profile, "syncNow", {})
    t = proxy.totals()
    return {"result": result, "wall_s": round(wall, 3), "rss_mb": round(rss / 2**20, 1),
            "requests": t["requests"], "sent": t["sent"], "received": t["received"], "log": t["log"]}


def pick_entry(db_path):
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    try:
        (eid,) = db.execute("SELECT id FROM entries WHERE deleted_at IS NULL AND kind = 'moment' "
                            "ORDER BY id LIMIT 1 OFFSET 500").fetchone()
        return eid
    finally:
        db.close()


def measure_channel(kind, options, work):
    ch = Channel(kind, os.path.join(work, kind), options.server)
    out = {"channel": kind, "entries": options.entries}
    try:
        # 10 000 entries first, for the memory figure's baseline.
        small_a = seeded(options.cli, os.path.join(work, kind, "small-a"), 10000)
        small_b = os.path.join(work, kind, "small-b")
        os.makedirs(small_b)
        ch.configure(options.cli, small_a)
        ch.configure(options.cli, small_b)
        s_first = sync(options.cli, small_a, ch.proxy)
        s_recv = sync(options.cli, small_b, ch.proxy)
        ch.reset_folder()

        a = seeded(options.cli, os.path.join(work, kind, "a"), options.entries, options.profile)
        b = os.path.join(work, kind, "b")
        os.makedirs(b)
        ch.configure(options.cli, a)
        ch.configure(options.cli, b)
        zrows, raw_rows = rows_json_zstd(os.path.join(a, "life.db"))
        zfile = file_zstd(os.path.join(a, "life.db"))
        first = sync(options.cli, a, ch.proxy)
        recv = sync(options.cli, b, ch.proxy)
        idle = sync(options.cli, a, ch.proxy)
        idle_b = sync(options.cli, b, ch.proxy)
        eid = pick_entry(os.path.join(a, "life.db"))
        procs.cli_call_measured(options.cli, a, "updateEntry", {"id": eid, "patch": {"content": "改过的一条 瞬间"}})
        one = sync(options.cli, a, ch.proxy)
        one_recv = sync(options.cli, b, ch.proxy)
        _, cold_wall, cold_rss = procs.cli_call_measured(options.cli, a, "syncState", {})
        got = procs.cli_call_measured(options.cli, b, "getEntry", {"id": eid})[0]
        out.update({
            "first_sync_sent_bytes": first["sent"], "first_sync_requests": first["requests"],
            "rows_json_bytes": raw_rows, "rows_json_zstd3_bytes": zrows, "sqlite_file_zstd3_bytes": zfile,
            "first_sync_vs_rows_zstd": round(first["sent"] / zrows, 3),
            "first_sync_vs_file_zstd": round(first["sent"] / zfile, 3),
            "first_receive_bytes": recv["received"], "first_receive_requests": recv["requests"],
            "first_receive_vs_rows_zstd": round(recv["received"] / zrows, 3),
            "idle_sync_requests": idle["requests"], "idle_sync_requests_other": idle_b["requests"],
            "one_change_sent_bytes": one["sent"], "one_change_requests": one["requests"],
            "one_change_round_bytes": one["sent"] + one["received"],
            "one_change_receive_requests": one_recv["requests"],
            "one_change_received": bool(got and got.get("content") == "改过的一条 瞬间"),
            "one_change_wall_s": one["wall_s"], "cold_call_wall_s": round(cold_wall, 3),
            "one_change_wall_vs_cold_call": round(one["wall_s"] / cold_wall, 2) if cold_wall else None,
            "rss_mb_send_10k": s_first["rss_mb"], "rss_mb_send_100k": first["rss_mb"],
            "rss_mb_receive_10k": s_recv["rss_mb"], "rss_mb_receive_100k": recv["rss_mb"],
            "rss_mb_one_change_100k": one["rss_mb"], "rss_mb_one_receive_100k": one_recv["rss_mb"],
            "rss_mb_cold_call_100k": round(cold_rss / 2**20, 1),
            "rss_send_100k_vs_10k": round(first["rss_mb"] / s_first["rss_mb"], 2),
            "rss_receive_100k_vs_10k": round(recv["rss_mb"] / s_recv["rss_mb"], 2),
            "one_change_requests_log": [m + " " + p.split("?")[0] for m, p, _, _ in one["log"]],
            "one_change_receive_log": [m + " " + p.split("?")[0] for m, p, _, _ in one_recv["log"]],
            "idle_log": [m + " " + p.split("?")[0] for m, p, _, _ in idle["log"]],
        })
    finally:
        ch.close()
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    build = os.path.join(here, "..", "build")
    p.add_argument("--cli", default=os.path.join(build, "cli", "heye-cli"))
    p.add_argument("--server", default=os.path.join(build, "server", "heye-sync-server"))
    p.add_argument("--profile", help="a profile seeded with --entries entries, copied (not changed)")
    p.add_argument("--entries", type=int, default=100000)
    p.add_argument("--channel", choices=["webdav", "official", "both"], default="both")
    p.add_argument("--out")
    options = p.parse_args()
    work = tempfile.mkdtemp(prefix="heye-sync-cost-")
    results = []
    failed = False
    try:
        for kind in (["webdav", "official"] if options.channel == "both" else [options.channel]):
            try:
                r = measure_channel(kind, options, work)
            except Exception as e:  # noqa: BLE001 — one channel's failure still lets the other be measured
                r = {"channel": kind, "error": str(e)[-2000:]}
                failed = True
            print(json.dumps(r, ensure_ascii=False), flush=True)
            results.append(r)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if options.out:
        with open(options.out, "w") as f:
            json.dump(results, f, ensure_ascii=False, indent=1)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
