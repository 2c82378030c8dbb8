import { createServer, connect, type Socket } from "node:net";

/**
 * A network between the devices and a server that the test can cut: a TCP relay on 127.0.0.1 (a free port)
 * in front of `target`. While cut, every connection is reset at once and open ones are dropped, as when a
 * laptop loses its Wi-Fi; the devices keep the same address throughout, so nothing in their settings changes.
 */
export interface NetCut {
  url: string;
  cut(): void;
  restore(): void;
  /** New connections go to another server (one that has never heard of the devices' account, say). */
  retarget(target: string): void;
  stop(): Promise<void>;
}

export async function startNetCut(target: string): Promise<NetCut> {
  const first = new URL(target);
  let to = first;
  const portOf = (u: URL) => Number(u.port || (u.protocol === "https:" ? 443 : 80));
  const open = new Set<Socket>();
  let down = false;
  const server = createServer((client) => {
    if (down) {
      client.resetAndDestroy();
      return;
    }
    const upstream = connect(portOf(to), to.hostname);
    open.add(client);
    open.add(upstream);
    const drop = () => {
      open.delete(client);
      open.delete(upstream);
      client.destroy();
      upstream.destroy();
    };
    client.on("error", drop).on("close", drop);
    upstream.on("error", drop).on("close", drop);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("the relay has no port");
  const url = `${first.protocol}//127.0.0.1:${address.port}${first.pathname === "/" ? "" : first.pathname}`;
  return {
    url,
    cut() {
      down = true;
      for (const s of open) s.resetAndDestroy();
      open.clear();
    },
    restore() {
      down = false;
    },
    retarget(next) {
      to = new URL(next);
      for (const s of open) s.destroy();
      open.clear();
    },
    stop: () =>
      new Promise<void>((resolve) => {
        for (const s of open) s.destroy();
        server.close(() => resolve());
      }),
  };
}
