import type { Served } from "./fixtures";

/** Runs one core command through a running server's bridge (much quicker than a process per call). */
export async function callBridge<T = unknown>(served: Served, name: string, args: Record<string, unknown> = {}): Promise<T> {
  const token = new URL(served.url).searchParams.get("token")!;
  const res = await fetch(`${served.origin}/bridge/${name}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Heye-Token": token },
    body: JSON.stringify(args),
  });
  const answer = (await res.json()) as { ok: boolean; result?: T; error?: unknown };
  if (!answer.ok) throw new Error(`${name}: ${JSON.stringify(answer.error)}`);
  return answer.result as T;
}
