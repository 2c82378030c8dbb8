import { execFileSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createServer as createHttpServer, request, type IncomingMessage, type ServerResponse } from "node:http";
import { createServer as createNetServer, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { clockEnv } from "./clock";
import { launchSyncServer } from "./sync-server";

// The sync server as a hosted service runs it: several heye-sync-server processes sharing one PostgreSQL
// database and one S3 bucket (Ceph's RADOS Gateway here), behind one address that sends each request to
// the next process in turn, so a device's consecutive calls land on different servers.
//
// The engines start once per worker, on first use, with the scripts the C++ tests use; each startSharedSync()
// gets a database and a bucket of its own, so its accounts are unknown to every other. The engines stop when
// the worker exits; should it be killed, the scripts' watchers stop them.

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const scripts = join(repo, "tests/support/engines");

interface Engines {
  root: string;
  pgPort: number;
  pgUrl: string;
  s3: { endpoint: string; access: string; secret: string };
}

let engines: Engines | undefined;
let starting: Promise<Engines> | undefined;

async function freePort(): Promise<number> {
  const probe = createNetServer();
  await new Promise<void>((done) => probe.listen(0, "127.0.0.1", done));
  const address = probe.address();
  await new Promise<void>((done) => probe.close(() => done()));
  if (!address || typeof address === "string") throw new Error("no free port");
  return address.port;
}

function script(name: string, args: string[], env: NodeJS.ProcessEnv): Record<string, string> {
  const out = execFileSync("bash", [join(scripts, name), ...args], { env: { ...env, HEYE_ENGINE_OWNER: String(process.pid) }, encoding: "utf8" });
  return Object.fromEntries(out.split("\n").flatMap((l) => (l.includes("=") ? [[l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]] : [])));
}

function stopEngines(e: Engines) {
  for (const [name, dir] of [["ceph.sh", "ceph"], ["postgres.sh", "pg"]]) {
    try {
      execFileSync("bash", [join(scripts, name), "stop", join(e.root, dir)], { stdio: "ignore" });
    } catch {
      // Already gone; the folder goes all the same.
    }
  }
  rmSync(e.root, { recursive: true, force: true });
}

async function startEngines(): Promise<Engines> {
  // The engines keep the real clock also when the test pins its own: the servers write every time they
  // store themselves, and sign for the object store by its clock once it refuses theirs. (libfaketime
  // would not hold in them anyway: daemons that outlive the process that started them lose its clock.)
  const env = { ...process.env };
  delete env.LD_PRELOAD;
  delete env.FAKETIME;
  const root = mkdtempSync(join(tmpdir(), "heye-e2e-engines-"));
  // The engines' own users (postgres, ceph) walk into it when the tests run as root.
  chmodSync(root, 0o755);
  mkdirSync(join(root, "pg"));
  mkdirSync(join(root, "ceph"));
  try {
    const pgPort = await freePort();
    const pg = script("postgres.sh", ["start", join(root, "pg"), String(pgPort)], env);
    const ceph = script("ceph.sh", ["start", join(root, "ceph"), String(await freePort()), String(await freePort())], env);
    return { root, pgPort, pgUrl: pg.url, s3: { endpoint: ceph.endpoint, access: ceph.access, secret: ceph.secret } };
  } catch (error) {
    stopEngines({ root } as Engines);
    throw error;
  }
}

process.on("exit", () => {
  if (engines) stopEngines(engines);
});

async function sharedEngines(): Promise<Engines> {
  if (!engines) {
    starting ??= startEngines().finally(() => (starting = undefined));
    engines = await starting;
  }
  return engines;
}

function createDatabase(e: Engines): string {
  const bin = process.env.HEYE_PG_BIN ?? join("/usr/lib/postgresql", readdirSync("/usr/lib/postgresql").sort((a, b) => Number(a) - Number(b)).at(-1)!, "bin");
  const name = `e${randomBytes(6).toString("hex")}`;
  execFileSync(join(bin, "createdb"), ["-h", "127.0.0.1", "-p", String(e.pgPort), "-U", "heye", name], { stdio: "ignore" });
  return e.pgUrl.slice(0, e.pgUrl.lastIndexOf("/") + 1) + name;
}

function startServer(e: Engines, db: string, bucket: string) {
  const env = clockEnv({ HEYE_S3_ENDPOINT: e.s3.endpoint, HEYE_S3_ACCESS_KEY: e.s3.access, HEYE_S3_SECRET_KEY: e.s3.secret });
  return launchSyncServer(["--db", db, "--blobs", `s3://${bucket}`], env);
}

/**
 * One address on 127.0.0.1 in front of `targets`, each request to the next one in turn. A request that
 * asks `Expect: 100-continue` gets its 100 only when the server it went to sends one, so a server's early
 * refusal (401, 413, 507 before the body) reaches the client as it would directly.
 */
export async function startRoundRobin(targets: string[]): Promise<{ url: string; stop: () => Promise<void> }> {
  let next = 0;
  const sockets = new Set<Socket>();
  const forward = (req: IncomingMessage, res: ServerResponse, expectsContinue: boolean) => {
    const to = new URL(targets[next]);
    next = (next + 1) % targets.length;
    const upstream = request({ host: to.hostname, port: to.port, method: req.method, path: req.url, headers: { ...req.headers, connection: "close" }, agent: false }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.rawHeaders);
      answer.pipe(res);
    });
    upstream.on("error", () => res.destroy());
    res.on("close", () => upstream.destroy());
    if (expectsContinue) {
      upstream.on("continue", () => {
        res.writeContinue();
        req.pipe(upstream);
      });
      upstream.flushHeaders();
    } else {
      req.pipe(upstream);
    }
  };
  const server = createHttpServer((req, res) => forward(req, res, false));
  server.on("checkContinue", (req, res) => forward(req, res, true));
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("the relay has no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    stop: () =>
      new Promise<void>((done) => {
        for (const s of sockets) s.destroy();
        server.close(() => done());
      }),
  };
}

/** Two servers on a fresh database and bucket of the shared engines, behind one alternating address. */
export async function startSharedSync(): Promise<{ url: string; stop: () => Promise<void> }> {
  const e = await sharedEngines();
  const db = createDatabase(e);
  const bucket = `e-${randomBytes(6).toString("hex")}`;
  // The first creates the schema and the bucket; the second then finds them made.
  const first = await startServer(e, db, bucket);
  const second = await startServer(e, db, bucket).catch(async (error) => {
    await first.stop();
    throw error;
  });
  const front = await startRoundRobin([first.url, second.url]);
  return {
    url: front.url,
    stop: async () => {
      await front.stop();
      await Promise.all([first.stop(), second.stop()]);
    },
  };
}
