#!/usr/bin/env python3
"""Merge sync under abuse: three devices (heye-cli profiles, each behind its own `heye-cli serve`) on one
real channel doing thousands of seeded random operations of every kind, syncing in random order, going
offline, killed with SIGKILL in the middle of a sync, their clocks minutes apart (libfaketime), while the
server itself is stopped now and then. At the end every device syncs until a whole round moves nothing;
then the three databases must hold the same live rows, table by table (device-local columns aside), and
every write made anywhere must be in the final state or in a conflict copy.

    tests/soak/sync_soak.py --cli build/cli/heye-cli --server build/server/heye-sync-server \
        [--channel webdav|official|both] [--ops 3000] [--seed N] [--short] [--keep DIR]

Randomness comes from --seed (printed at the start; a failure says it again), so a run can be replayed;
processes are real, so a replay takes the same decisions though a kill may land at another instant.

What "in the final state" means. Every write carries a marker word of its own (w000123q) in its text. A
device that replaces or deletes a record's text having seen markers in it supersedes them: they may go.
Every other marker must be found, after the last sync, in the text of a live entry (the record itself, a
conflict copy of it, or a merged diary). Goals, check-ins and photos made anywhere must exist everywhere
unless a device that had seen them removed them.

Exit status 0 when every check holds, 1 with the differences otherwise. The run's log of every write (its
text included) is kept in the work folder (write-log.jsonl), with each process's log beside it.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import struct
import sys
import tempfile
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import procs  # noqa: E402

SYNC_PASSWORD = "soak-同步-password"
MARKER = re.compile(r"w\d{6}q")
# Columns that mean something on one machine only and never travel.
LOCAL_COLUMNS = {"attachments": {"local_path"}}
WORDS = ("今天 早上 下午 晚上 公园 散步 咖啡 读书 工作 会议 朋友 电影 晴天 下雨 跑步 做饭 火锅 地铁 "
         "周末 旅行 想法 计划 复盘 学习 写作 音乐 猫 花 海边 山").split()
TAG_NAMES = ["生活", "工作", "读书", "运动", "家人", "旅行", "想法"]


def tiny_png(rng):
    """A small PNG of one random colour: every photo a device adds is a file of its own."""
    w = h = 8
    r, g, b = (rng.randrange(256) for _ in range(3))
    raw = b"".join(b"\x00" + bytes((r, g, b)) * w for _ in range(h))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def synced_tables(db):
    """The tables that travel: every table carrying the four bookkeeping columns."""
    tables = []
    for (name,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"):
        if name.startswith("sync_"):  # this installation's own sync state
            continue
        cols = {row[1] for row in db.execute("PRAGMA table_info(%s)" % name)}
        if {"created_at", "updated_at", "deleted_at", "device_id"} <= cols:
            tables.append(name)
    return tables


def read_rows(path):
    """{table: {key: row}} of every synced table, device-local columns left out."""
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
    try:
        out = {}
        for table in synced_tables(db):
            info = list(db.execute("PRAGMA table_info(%s)" % table))
            cols = [c[1] for c in info if c[1] not in LOCAL_COLUMNS.get(table, ())]
            keys = [c[1] for c in sorted(info, key=lambda c: c[5]) if c[5] > 0]
            rows = {}
            for values in db.execute("SELECT %s FROM %s" % (", ".join(cols), table)):
                row = dict(zip(cols, values))
                rows[tuple(row[k] for k in keys)] = row
            out[table] = rows
        return out
    finally:
        db.close()


class Soak:
    def __init__(self, args, channel, seed, root):
        self.args = args
        self.channel = channel
        self.rng = random.Random("%d/%s" % (seed, channel))
        self.seed = seed
        self.root = root
        self.log = open(os.path.join(root, "write-log.jsonl"), "w")
        self.marker_n = 0
        self.writes = []        # successful writes: {"device","op","id","marker",…}
        self.superseded = set()
        self.removed_photos = set()
        self.faults = []
        self.durations = []     # seconds each successful sync took
        self.stats = {"ops": {}, "refused": {}, "syncs": 0, "syncsFailed": 0, "kills": 0,
                      "killsAfterFinish": 0, "serverStops": 0, "serverKills": 0, "offlinePeriods": 0,
                      "skewChanges": 0, "sent": 0, "received": 0, "conflictsReported": 0, "requests": 0, "idChanges": 0}
        self.server = None
        self.devices = []
        self.offline = {}       # device name -> ops left pointing at a dead address
        self.server_down = 0    # ops left with the server stopped
        today = time.time()
        self.day_keys = [time.strftime("%Y-%m-%d", time.localtime(today + d * 86400)) for d in range(-2, 3)]

    # ---- processes -------------------------------------------------------------------------------
    def start(self):
        if self.channel == "webdav":
            self.server = procs.DavServer(self.root)
        else:
            self.server = procs.SyncServer(self.root, self.args.server)
        self.server.start()
        skews = [0, 5 * 60, -7 * 60][: self.args.devices] + [self.rng.randint(-600, 600)
                                                            for _ in range(max(0, self.args.devices - 3))]
        for i, skew in enumerate(skews):
            d = procs.Device(self.root, self.args.cli, "device-%s" % "ABCDEFGHIJ"[i], skew=skew)
            d.start()
            d.call("saveSyncPassword", {"password": SYNC_PASSWORD})
            self.point(d, self.server.url)
            self.devices.append(d)
        # No profile here is a copy of another: a device that takes a new id has mistaken itself for one.
        self.device_ids = {d.name: d.call("getDeviceId") for d in self.devices}
        self.current_ids = dict(self.device_ids)

    def point(self, device, url):
        if self.channel == "webdav":
            device.call("saveSyncConfig", {"channel": "webdav", "davUrl": url, "davUser": procs.DAV_USER,
                                           "davPass": procs.DAV_PASSWORD, "remoteDir": "soak"})
        elif device.call("loadSyncConfig").get("hasToken"):
            device.call("saveSyncConfig", {"serverUrl": url})
        else:
            for action in ("register", "login"):
                try:
                    device.call("cloudAuth", {"serverUrl": url, "action": action, "email": "soak@example.com",
                                              "password": "soak-account-pass"})
                    return
                except procs.BridgeError:
                    if action == "login":
                        raise

    def restart_device(self, d, new_skew=False):
        d.kill()
        if new_skew:
            # A clock that jumps (set back or forward by minutes) on the next start.
            d.skew = self.rng.choice([-9, -4, -1, 2, 6, 11]) * 60
            self.stats["skewChanges"] += 1
        d.start()

    def stop_all(self):
        for d in self.devices:
            d.stop()
        if self.server:
            self.server.stop()

    # ---- bookkeeping -----------------------------------------------------------------------------
    def marker(self):
        self.marker_n += 1
        return "w%06dq" % self.marker_n

    def text(self, marker):
        words = [self.rng.choice(WORDS) for _ in range(self.rng.randint(2, 8))]
        words.insert(self.rng.randrange(len(words) + 1), marker)
        return " ".join(words)

    def record(self, device, op, **fields):
        w = dict(fields, device=device.name, op=op, at=time.time())
        self.writes.append(w)
        self.log.write(json.dumps(w, ensure_ascii=False) + "\n")

    def supersede(self, text):
        self.superseded.update(MARKER.findall(text or ""))

    def fault(self, what):
        self.faults.append(what)
        print("[soak] FAULT: %s" % what, file=sys.stderr)

    def view(self, d, sql, params=()):
        db = sqlite3.connect("file:%s?mode=ro" % d.db_path, uri=True, timeout=30)
        try:
            return db.execute(sql, params).fetchall()
        finally:
            db.close()

    def live_entries(self, d, kinds=None):
        rows = self.view(d, "SELECT id, kind, title FROM entries WHERE deleted_at IS NULL ORDER BY id")
        return [r for r in rows if kinds is None or r[1] in kinds]

    # ---- operations ------------------------------------------------------------------------------
    def op_create(self, d, kind):
        m = self.marker()
        body = self.text(m)
        args = {"kind": kind, "content": body}
        if kind in ("note", "schedule"):
            args["title"] = "%s %s %d" % (self.rng.choice(WORDS), self.rng.choice(WORDS), self.marker_n)
        if kind == "schedule":
            args["occurred_at"] = int((time.time() + self.rng.randint(-3, 10) * 86400) * 1000)
        entry = d.call("createEntry", args)
        self.record(d, "create", kind=kind, id=entry["id"], marker=m, text=body)

    def op_diary(self, d):
        day = self.rng.choice(self.day_keys)
        if self.args.no_clash:
            day = self.day_keys[self.devices.index(d) % len(self.day_keys)]
        m = self.marker()
        old = d.call("getDiary", {"dayKey": day})
        old_text = (old or {}).get("content") or ""
        if old and self.rng.random() < 0.5:
            body = old_text + "\n" + self.text(m)
        else:
            body = self.text(m)
        entry = d.call("saveDiary", {"dayKey": day, "patch": {"content": body}})
        if not body.startswith(old_text) or not old_text:
            self.supersede(old_text)
        self.record(d, "diary", kind="diary", id=entry["id"], day=day, marker=m, text=body)

    def op_edit(self, d):
        live = self.live_entries(d, ("moment", "note", "schedule"))
        if not live:
            return self.op_create(d, "moment")
        eid = self.rng.choice(live)[0]
        old = d.call("getEntry", {"id": eid})
        if not old:
            return
        m = self.marker()
        body = self.text(m)
        patch = {"content": body}
        if self.rng.random() < 0.2:
            patch["mood"] = self.rng.randint(1, 5)
        d.call("updateEntry", {"id": eid, "patch": patch})
        self.supersede(old.get("content"))
        self.record(d, "edit", kind=old["kind"], id=eid, marker=m, text=body)

    def op_delete(self, d):
        live = self.live_entries(d)
        if not live:
            return
        eid = self.rng.choice(live)[0]
        old = d.call("getEntry", {"id": eid})
        d.call("deleteEntry", {"id": eid})
        self.supersede((old or {}).get("content"))
        self.record(d, "delete", id=eid)

    def op_restore(self, d):
        gone = self.view(d, "SELECT id FROM entries WHERE deleted_at IS NOT NULL ORDER BY id")
        if not gone:
            return
        eid = self.rng.choice(gone)[0]
        d.call("restoreEntry", {"id": eid})
        self.record(d, "restore", id=eid)

    def op_tags(self, d):
        live = self.live_entries(d)
        if not live:
            return
        eid = self.rng.choice(live)[0]
        names = self.rng.sample(TAG_NAMES, self.rng.randint(0, 3))
        if self.args.no_clash:
            names = ["%s%s" % (n, d.name[-1]) for n in names]
        d.call("setEntryTags", {"entryId": eid, "names": names})
        self.record(d, "tags", id=eid, names=names)

    def op_link(self, d):
        notes = [r for r in self.live_entries(d, ("note", "schedule")) if r[2]]
        live = self.live_entries(d)
        if not notes or not live:
            return
        src = self.rng.choice(live)[0]
        targets = self.rng.sample(notes, min(len(notes), self.rng.randint(1, 2)))
        text = " ".join("[[%s]]" % t[2] for t in targets)
        d.call("syncLinks", {"entryId": src, "text": text})
        self.record(d, "links", id=src, text=text)

    def op_goal(self, d):
        goals = self.view(d, "SELECT id FROM goals WHERE deleted_at IS NULL ORDER BY id")
        if not goals or self.rng.random() < 0.3:
            m = self.marker()
            g = d.call("createGoal", {"title": "目标 " + m, "metric": "count", "targetValue": 10,
                                      "cadence": self.rng.choice(["daily", "weekly", "total"])})
            self.record(d, "goal", table="goals", id=g["id"], marker=m)
        elif self.rng.random() < 0.3:
            gid = self.rng.choice(goals)[0]
            d.call("updateGoal", {"id": gid, "patch": {"why": self.text(self.marker())}})
            self.record(d, "goalEdit", table="goals", id=gid)
        else:
            gid = self.rng.choice(goals)[0]
            d.call("checkinGoal", {"id": gid, "value": self.rng.randint(1, 3),
                                   "date": self.rng.choice(self.day_keys)})
            # The answer is the goal; the check-in is the goal's newest row here.
            rows = self.view(d, "SELECT id FROM goal_checkins WHERE goal_id = ? ORDER BY rowid DESC LIMIT 1",
                             (gid,))
            self.record(d, "checkin", table="goal_checkins", id=rows[0][0] if rows else None, goal=gid)

    def op_photo(self, d):
        photos = self.view(d, "SELECT id FROM attachments WHERE deleted_at IS NULL ORDER BY id")
        if photos and self.rng.random() < 0.25:
            pid = self.rng.choice(photos)[0]
            d.call("removeAttachment", {"id": pid})
            self.removed_photos.add(pid)
            self.record(d, "photoRemove", table="attachments", id=pid)
            return
        live = self.live_entries(d, ("moment", "diary", "note"))
        if not live:
            return
        eid = self.rng.choice(live)[0]
        a = d.call("addImage", {"entryId": eid, "fileName": "soak.png",
                                "base64": base64.b64encode(tiny_png(self.rng)).decode()})
        self.record(d, "photo", table="attachments", id=a["id"], entry=eid)

    def sync(self, d, expect_ok=None):
        self.stats["syncs"] += 1
        started = time.monotonic()
        try:
            r = d.call("syncNow", {}, timeout=600)
            self.durations.append(time.monotonic() - started)
        except procs.BridgeError as e:
            self.stats["syncsFailed"] += 1
            if self.args.verbose:
                print("[soak] sync of %s failed: %s (offline %s, server down %s)" % (
                    d.name, e, d.name in self.offline, bool(self.server_down)), file=sys.stderr)
            if expect_ok:
                self.fault("sync of %s failed where it should not: %s" % (d.name, e))
            return None
        if expect_ok is False:
            self.fault("sync of %s answered success while its channel could not be reached: %s" % (d.name, r))
        self.watch_id(d)
        for k, s in (("sent", "sent"), ("received", "received"), ("conflicts", "conflictsReported"),
                     ("requests", "requests")):
            self.stats[s] += int(r.get(k) or 0)
        return r

    def op_sync(self, d):
        self.sync(d, expect_ok=False if (d.name in self.offline or self.server_down) else None)

    def watch_id(self, d):
        """Logs the moment a device takes a new id, so lost writes can be laid beside it."""
        now = d.call("getDeviceId")
        if now != self.current_ids.get(d.name, now):
            self.stats["idChanges"] += 1
            self.log.write(json.dumps({"op": "newDeviceId", "device": d.name, "was": self.current_ids[d.name],
                                       "now": now, "at": time.time()}) + "\n")
            self.note("%s took a new device id" % d.name)
        self.current_ids[d.name] = now

    def note(self, what):
        if self.args.verbose:
            print("[soak] %s" % what, file=sys.stderr)

    def op_kill_mid_sync(self, d):
        done = {}

        def run():
            try:
                done["answer"] = d.call("syncNow", {}, timeout=600)
            except Exception as e:  # noqa: BLE001 — the kill ends the call in whatever way it does
                done["error"] = e

        t = threading.Thread(target=run)
        t.start()
        # Somewhere inside a sync: within the time syncs of this run have been taking.
        took = sorted(self.durations[-50:]) or [0.3]
        time.sleep(self.rng.uniform(0.0, took[len(took) // 2] * 1.2))
        self.stats["kills"] += 1
        if not t.is_alive():
            self.stats["killsAfterFinish"] += 1
        d.kill()
        t.join()
        self.note("killed %s in a sync (%s)" % (d.name, "after it finished" if "answer" in done else "inside"))
        self.restart_device(d, new_skew=self.rng.random() < 0.3)

    def op_offline(self, d):
        if d.name in self.offline:
            return
        self.stats["offlinePeriods"] += 1
        self.offline[d.name] = self.rng.randint(5, 40)
        self.point(d, procs.dead_address() + ("/dav" if self.channel == "webdav" else ""))

    def op_server_down(self, d):
        if self.server_down:
            return
        if self.rng.random() < 0.5:
            # The server dies while a device is in the middle of a sync.
            t = threading.Thread(target=lambda: self.sync(d))
            t.start()
            time.sleep(self.rng.uniform(0.0, 0.4))
            self.server.kill()
            t.join()
            self.stats["serverKills"] += 1
            self.note("killed the server while %s synced" % d.name)
        else:
            self.note("stopped the server")
            self.server.stop()
            self.stats["serverStops"] += 1
        self.server_down = self.rng.randint(5, 30)

    def tick(self):
        """Ends offline periods and server outages whose time is up."""
        for name in list(self.offline):
            self.offline[name] -= 1
            if self.offline[name] <= 0:
                del self.offline[name]
                self.point(self.device(name), self.server.url)
        if self.server_down:
            self.server_down -= 1
            if not self.server_down:
                self.bring_server_back()

    def bring_server_back(self):
        old = self.server.port
        self.server.start(port=old)
        self.server_down = 0
        if self.server.port != old:
            for d in self.devices:
                if d.name not in self.offline:
                    self.point(d, self.server.url)

    def device(self, name):
        return next(d for d in self.devices if d.name == name)

    OPS = [  # (weight, name)
        (7, "moment"), (5, "schedule"), (5, "note"), (10, "diary"), (14, "edit"), (5, "delete"),
        (3, "restore"), (6, "tags"), (4, "links"), (6, "goal"), (4, "photo"), (15, "sync"),
        (2, "kill"), (1, "offline"), (0.6, "serverDown"),
    ]

    def run_op(self, d, name):
        table = {
            "moment": lambda: self.op_create(d, "moment"), "schedule": lambda: self.op_create(d, "schedule"),
            "note": lambda: self.op_create(d, "note"), "diary": lambda: self.op_diary(d),
            "edit": lambda: self.op_edit(d), "delete": lambda: self.op_delete(d),
            "restore": lambda: self.op_restore(d), "tags": lambda: self.op_tags(d),
            "links": lambda: self.op_link(d), "goal": lambda: self.op_goal(d), "photo": lambda: self.op_photo(d),
            "sync": lambda: self.op_sync(d), "kill": lambda: self.op_kill_mid_sync(d),
            "offline": lambda: self.op_offline(d), "serverDown": lambda: self.op_server_down(d),
        }
        self.stats["ops"][name] = self.stats["ops"].get(name, 0) + 1
        try:
            table[name]()
        except procs.BridgeError as e:
            # A refusal in the user's words (a restored diary whose day was written again…) loses nothing.
            self.stats["refused"][name] = self.stats["refused"].get(name, 0) + 1
            if self.args.verbose:
                print("[soak] %s on %s refused: %s" % (name, d.name, e), file=sys.stderr)
        except procs.Unreachable as e:
            self.fault("%s did not answer (%s); its log:\n%s" % (d.name, e, d.tail()))
            self.restart_device(d)

    def run(self):
        weights = [w for w, _ in self.OPS]
        names = [n for _, n in self.OPS]
        started = time.monotonic()
        for i in range(self.args.ops):
            d = self.rng.choice(self.devices)
            self.run_op(d, self.rng.choices(names, weights)[0])
            self.tick()
            if self.args.verbose and i % 200 == 0:
                print("[soak] %s: %d ops, %.0f s" % (self.channel, i, time.monotonic() - started), file=sys.stderr)
        self.settle()
        return self.check()

    # ---- the end ---------------------------------------------------------------------------------
    def settle(self):
        if self.server_down:
            self.bring_server_back()
        for name in list(self.offline):
            del self.offline[name]
            self.point(self.device(name), self.server.url)
        for d in self.devices:
            if not d.running():
                self.fault("%s was not running at the end" % d.name)
                d.start()
        self.quiet_rounds = None
        for round_no in range(1, 13):
            moved = 0
            order = self.devices[:]
            self.rng.shuffle(order)
            for d in order:
                r = self.sync(d, expect_ok=True)
                if r is None:
                    moved += 1
                    continue
                moved += int(r.get("sent") or 0) + int(r.get("received") or 0)
                moved += int(r.get("photosSent") or 0) + int(r.get("photosReceived") or 0)
            if moved == 0:
                self.quiet_rounds = round_no
                break
        if self.quiet_rounds is None:
            self.fault("the devices did not become quiet after 12 rounds of syncs")
        self.conflicts_kept = len((self.devices[0].call("listConflicts", {}) or {}).get("items", []))
        self.photos_missing = 0
        for d in self.devices:
            for (pid,) in self.view(d, "SELECT id FROM attachments WHERE deleted_at IS NULL ORDER BY id"):
                try:
                    blob = d.call("attachmentBlob", {"id": pid})
                except procs.BridgeError:
                    blob = None
                if not blob:
                    self.photos_missing += 1
        if self.photos_missing:
            self.fault("%d live photo(s) have no file on the device that lists them" % self.photos_missing)
        self.check_derived()
        self.rekeyed = 0
        for d in self.devices:
            now = d.call("getDeviceId")
            if now != self.device_ids[d.name]:
                self.rekeyed += 1
                self.fault("%s took a new device id (%s, was %s) though no profile was copied" %
                           (d.name, now, self.device_ids[d.name]))
        for d in self.devices:
            d.stop()

    def check_derived(self):
        """What the store keeps beside the rows must follow the merged rows: the live-entry count, the
        search index, and a goal's sum of its live check-ins."""
        for d in self.devices:
            (count,), = self.view(d, "SELECT count(*) FROM entries WHERE deleted_at IS NULL")
            kept = self.view(d, "SELECT value FROM meta WHERE key = 'live_entries'")
            if kept and int(kept[0][0]) != count:
                self.fault("%s keeps %s live entries in its count but holds %d" % (d.name, kept[0][0], count))
            for gid, current in self.view(d, "SELECT id, current_value FROM goals WHERE deleted_at IS NULL"):
                (total,), = self.view(d, "SELECT coalesce(sum(value), 0) FROM goal_checkins "
                                         "WHERE goal_id = ? AND deleted_at IS NULL", (gid,))
                if abs((current or 0) - total) > 1e-9:
                    self.fault("%s: goal %s shows %s done but its live check-ins add up to %s" %
                               (d.name, gid, current, total))
            rows = self.view(d, "SELECT id, content FROM entries WHERE deleted_at IS NULL AND kind != 'diary' "
                                "ORDER BY id")
            sample = [(eid, MARKER.findall(text or "")) for eid, text in rows]
            sample = [(eid, ms[0]) for eid, ms in sample if ms]
            for eid, m in self.rng.sample(sample, min(8, len(sample))):
                found = d.call("searchEntries", {"text": m}) or []
                ids = {e.get("id") for e in (found if isinstance(found, list) else found.get("items", []))}
                if eid not in ids:
                    self.fault("%s: searching %s does not find entry %s, whose text holds it" % (d.name, m, eid))

    def check(self):
        states = [read_rows(d.db_path) for d in self.devices]
        names = [d.name for d in self.devices]
        self.compared = {}
        for table in sorted(set().union(*states)):
            per = [s.get(table, {}) for s in states]
            live = [{k: r for k, r in rows.items() if r.get("deleted_at") is None} for rows in per]
            self.compared[table] = {"live": len(live[0]), "all": len(per[0])}
            for i in range(1, len(per)):
                self.diff(table, "live rows", names[0], live[0], names[i], live[i])
                self.diff(table, "rows (tombstones included)", names[0], per[0], names[i], per[i],
                          skip=set(live[0]) | set(live[i]))
        final = states[0]
        texts = " ".join("%s %s %s" % (r.get("title") or "", r.get("content") or "", r.get("content_json") or "")
                         for r in final.get("entries", {}).values() if r.get("deleted_at") is None)
        present = set(MARKER.findall(texts))
        self.lost = []
        for w in self.writes:
            m = w.get("marker")
            if w.get("table") is None and m and m not in self.superseded and m not in present:
                self.lost.append(w)
        for w in self.lost[:20]:
            self.fault("a write is neither in the final state nor in a conflict copy: %s" %
                       json.dumps(w, ensure_ascii=False))
        if len(self.lost) > 20:
            self.fault("… and %d more lost writes" % (len(self.lost) - 20))
        for w in self.writes:
            table = w.get("table")
            if w["op"] in ("goal", "checkin", "photo") and w.get("id"):
                if w["id"] in self.removed_photos:
                    continue
                if (w["id"],) not in final.get(table, {}):
                    self.fault("%s %s made on %s is missing at the end" % (table, w["id"], w["device"]))
        return not self.faults

    def diff(self, table, what, a_name, a, b_name, b, skip=()):
        keys = (set(a) | set(b)) - set(skip)
        bad = sorted((k for k in keys if a.get(k) != b.get(k)), key=repr)
        if not bad:
            return
        lines = []
        for k in bad[:5]:
            ra, rb = a.get(k), b.get(k)
            if ra and rb:
                cols = [c for c in ra if ra.get(c) != rb.get(c)]
                lines.append("  %s %r: %s" % (table, k, ", ".join("%s %r vs %r" % (c, ra[c], rb[c]) for c in cols)))
            else:
                lines.append("  %s %r only on %s" % (table, k, a_name if ra else b_name))
        self.fault("%s: %d %s differ between %s and %s\n%s" % (table, len(bad), what, a_name, b_name,
                                                                 "\n".join(lines)))

    def summary(self):
        return {"channel": self.channel, "seed": self.seed, "devices": len(self.devices),
                "operations": self.args.ops, "byKind": self.stats["ops"], "refused": self.stats["refused"],
                "writes": len(self.writes), "writesSuperseded": len(self.superseded),
                "syncs": self.stats["syncs"], "syncsFailed": self.stats["syncsFailed"],
                "kills": self.stats["kills"], "killsAfterSyncFinished": self.stats["killsAfterFinish"],
                "serverStops": self.stats["serverStops"], "serverKills": self.stats["serverKills"],
                "offlinePeriods": self.stats["offlinePeriods"], "clockJumps": self.stats["skewChanges"],
                "rowsSent": self.stats["sent"], "rowsReceived": self.stats["received"],
                "requests": self.stats["requests"], "conflictsReported": self.stats["conflictsReported"],
                "conflictCopiesKept": getattr(self, "conflicts_kept", None),
                "quietAfterRounds": getattr(self, "quiet_rounds", None),
                "devicesRekeyed": getattr(self, "rekeyed", None), "deviceIdChanges": self.stats["idChanges"],
                "rowsCompared": getattr(self, "compared", {}), "lostWrites": len(getattr(self, "lost", [])),
                "faults": len(self.faults)}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "..", "build")
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--cli", default=os.path.join(build, "cli", "heye-cli"))
    p.add_argument("--server", default=os.path.join(build, "server", "heye-sync-server"))
    p.add_argument("--channel", choices=["webdav", "official", "both"], default="both")
    p.add_argument("--ops", type=int, default=3000, help="operations per channel")
    p.add_argument("--devices", type=int, default=3)
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--short", action="store_true", help="the quick form `make test` runs (600 operations)")
    p.add_argument("--keep", metavar="DIR", help="work in DIR and keep it (profiles, logs, write log)")
    p.add_argument("--summary", metavar="FILE", help="also write the figures as JSON to FILE")
    p.add_argument("--no-clash", action="store_true",
                   help="no diaries of one day or tags of one name on two devices (to narrow a failure down)")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if args.short:
        args.ops = min(args.ops, 600)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1 << 31)
    print("[soak] seed %d (replay with --seed %d)" % (seed, seed), flush=True)
    channels = ["webdav", "official"] if args.channel == "both" else [args.channel]
    base = args.keep or tempfile.mkdtemp(prefix="heye-soak-")
    ok = True
    summaries = []
    for channel in channels:
        root = os.path.join(base, channel)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(root)
        soak = Soak(args, channel, seed, root)
        started = time.monotonic()
        try:
            soak.start()
            good = soak.run()
        except Exception as e:  # noqa: BLE001 — reported with the seed, never hidden
            soak.fault("the run stopped: %r" % e)
            good = False
        finally:
            soak.stop_all()
            soak.log.close()
        s = soak.summary()
        s["seconds"] = round(time.monotonic() - started, 1)
        summaries.append(s)
        print("[soak] %s" % json.dumps(s, ensure_ascii=False), flush=True)
        if not good:
            ok = False
            print("[soak] %s FAILED with seed %d; work folder %s" % (channel, seed, root), file=sys.stderr)
            for f in soak.faults:
                print("  - " + f, file=sys.stderr)
    if args.summary:
        with open(args.summary, "w") as f:
            json.dump(summaries, f, ensure_ascii=False, indent=1)
    if ok and not args.keep:
        shutil.rmtree(base, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.default_int_handler)
    sys.exit(main())
