"""The real processes a sync soak or a cost benchmark drives, all on 127.0.0.1 and each on a port picked at
run time: rclone's WebDAV server, heye-sync-server, and devices (one heye-cli profile each, driven through
`heye-cli serve`'s bridge, optionally on a clock shifted by libfaketime).

A server can be stopped and started again on the port it had, so the devices' addresses stay right; should
another program take the port meanwhile, it starts on a new one and `url` changes (the caller re-points the
devices). Every process started here is ended by `stop()`/`kill()` of its own object, never by name.
"""
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import time

FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"
DAV_USER = "heye"
DAV_PASSWORD = "dav-Pass 1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def dead_address():
    """An address where nothing listens: a port bound and closed again."""
    return "http://127.0.0.1:%d" % free_port()


class Proc:
    """A child process whose log goes to a file (Go and the sync server end when a stderr pipe has no
    reader), started in a process group of its own so a stop reaches nothing else."""

    def __init__(self, root, name):
        self.root = root
        self.name = name
        self.proc = None
        self.port = None

    @property
    def log_path(self):
        return os.path.join(self.root, self.name + ".log")

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def _spawn(self, argv, env=None):
        log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=log, stdin=subprocess.DEVNULL,
                                     env=env, start_new_session=True)
        log.close()

    def _end(self, sig):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, sig)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        if self.proc.stdout:
            self.proc.stdout.close()
        self.proc = None

    def stop(self):
        self._end(signal.SIGTERM)

    def kill(self):
        self._end(signal.SIGKILL)

    def tail(self, lines=30):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-lines:]).decode("utf-8", "replace")
        except OSError:
            return ""


class DavServer(Proc):
    """`rclone serve webdav` of a folder under `root`, served under /dav with a user and password."""

    def __init__(self, root, name="webdav"):
        super().__init__(root, name)
        self.files = os.path.join(root, name + "-files")
        os.makedirs(self.files, exist_ok=True)

    @property
    def url(self):
        return "http://127.0.0.1:%d/dav" % self.port

    def start(self, port=None):
        for attempt in range(2):
            want = port if (port and attempt == 0) else 0
            start = os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0
            self._spawn(["rclone", "serve", "webdav", self.files, "--addr", "127.0.0.1:%d" % want,
                         "--baseurl", "/dav", "--user", DAV_USER, "--pass", DAV_PASSWORD,
                         "--config", os.path.join(self.root, "rclone.conf")])
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and self.running():
                with open(self.log_path, "rb") as f:
                    f.seek(start)
                    m = re.search(rb"started on https?://127\.0\.0\.1:(\d+)", f.read())
                if m:
                    self.port = int(m.group(1))
                    return
                time.sleep(0.02)
            self.kill()
        raise RuntimeError("rclone serve webdav did not start:\n" + self.tail())


class SyncServer(Proc):
    """heye-sync-server on a data folder of its own under `root`."""

    def __init__(self, root, binary, name="sync-server", args=()):
        super().__init__(root, name)
        self.binary = binary
        self.data = os.path.join(root, name + "-data")
        self.args = list(args)

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self, port=None):
        for attempt in range(2):
            want = port if (port and attempt == 0) else 0
            self._spawn([self.binary, "--data", self.data, "--listen", "127.0.0.1:%d" % want] + self.args)
            line = self.proc.stdout.readline().decode()
            m = re.match(r"http://127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))
                return
            self.kill()
        raise RuntimeError("heye-sync-server did not start:\n" + self.tail())


class BridgeError(Exception):
    """A command the core answered with an error (its message is the user's text)."""

    def __init__(self, command, error):
        self.command = command
        self.error = error
        message = error.get("message") if isinstance(error, dict) else None
        friendly = error.get("friendly") if isinstance(error, dict) else None
        text = message or json.dumps(error, ensure_ascii=False)
        super().__init__("%s: %s" % (command, "%s (%s)" % (friendly, text) if friendly else text))


class Unreachable(Exception):
    """The device's process did not answer (killed, crashed or hung)."""


class Device(Proc):
    """One profile, served by `heye-cli serve` while it runs. `skew` shifts the process's clock by that many
    seconds (libfaketime; the monotonic clock and file times stay real). A device started under a pinned
    clock (the environment's FAKETIME "@…") keeps that pin and adds its skew."""

    def __init__(self, root, cli, name, skew=0, extra_env=None):
        super().__init__(root, name)
        self.cli = cli
        self.profile = os.path.join(root, name)
        os.makedirs(self.profile, exist_ok=True)
        self.skew = skew
        self.token = None
        self.extra_env = dict(extra_env or {})

    @property
    def db_path(self):
        return os.path.join(self.profile, "life.db")

    def env(self):
        env = dict(os.environ)
        env.update(self.extra_env)
        if self.skew:
            base = os.environ.get("FAKETIME", "")
            preload = [p for p in (os.environ.get("LD_PRELOAD") or "").split(":") if p]
            env["LD_PRELOAD"] = ":".join(([] if FAKETIME_LIB in preload else [FAKETIME_LIB]) + preload)
            if base.startswith("@"):
                # A pinned start ("@2027-12-31 23:59:30", local time) moves by the skew.
                pinned = time.mktime(time.strptime(base[1:].strip(), "%Y-%m-%d %H:%M:%S")) + self.skew
                env["FAKETIME"] = time.strftime("@%Y-%m-%d %H:%M:%S", time.localtime(pinned))
            else:
                env["FAKETIME"] = "%+d" % self.skew
            env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1"
            env["NO_FAKE_STAT"] = "1"
        return env

    def start(self, port=None):
        self._spawn([self.cli, "--profile", self.profile, "serve", "--port", "0"], env=self.env())
        line = self.proc.stdout.readline().decode()
        m = re.match(r"http://127\.0\.0\.1:(\d+)/\?token=(\S+)", line)
        if not m:
            self.kill()
            raise RuntimeError("heye-cli serve did not start for %s:\n%s" % (self.name, self.tail()))
        self.port, self.token = int(m.group(1)), m.group(2)

    def call(self, command, args=None, timeout=300):
        body = json.dumps(args or {}, ensure_ascii=False).encode()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request("POST", "/bridge/" + command, body=body,
                         headers={"Content-Type": "application/json", "X-Heye-Token": self.token})
            res = conn.getresponse()
            data = res.read()
        except (OSError, http.client.HTTPException) as e:
            raise Unreachable("%s on %s: %s" % (command, self.name, e)) from e
        finally:
            conn.close()
        try:
            answer = json.loads(data)
        except ValueError:
            raise Unreachable("%s on %s answered HTTP %d: %r" % (command, self.name, res.status, data[:200]))
        if not answer.get("ok"):
            raise BridgeError(command, answer.get("error"))
        return answer.get("result")


def cli_call_measured(cli, profile, command, args=None, env=None):
    """`heye-cli call` with its wall time and its own peak RSS (wait4 of that one child)."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    start = time.monotonic()
    pid = os.posix_spawnp(cli, [cli, "--profile", profile, "call", command, json.dumps(args or {})],
                          env if env is not None else dict(os.environ),
                          file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                                        (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - start
    out.seek(0)
    err.seek(0)
    text, errors = out.read(), err.read()
    out.close()
    err.close()
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("heye-cli call %s failed: %s" % (command, errors.decode("utf-8", "replace")[-2000:]))
    return (json.loads(text) if text.strip() else None), wall, usage.ru_maxrss * 1024
