// The one way to the core: the transport in use and a command sent through it. Every subsystem's calls are
// built on `call` and `onEvent`; nothing else in the interface touches a transport.
import { selectTransport, type EventHandler, type InvokeOptions, type Transport } from "./transport";

export { BridgeError } from "./transport";
export type { InvokeOptions, Transport } from "./transport";

let transport: Transport | null = null;

/** The transport in use, chosen from the window on first use. */
export function activeTransport(): Transport {
  if (!transport) transport = selectTransport(window);
  return transport;
}

/** Replaces the transport (tests, or a shell that wires its own). */
export function useTransport(t: Transport | null) {
  transport = t;
}

export function transportName(): Transport["name"] {
  return activeTransport().name;
}

export function call<T>(command: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  return activeTransport().invoke(command, args, options) as Promise<T>;
}

/** Work the desktop Host waits for before it closes or reloads the window; a no-op in a browser. */
export function beforeLeave(fn: (keysSent?: number) => Promise<unknown> | void): () => void {
  return activeTransport().beforeLeave?.(fn) ?? (() => {});
}

export function onEvent(event: string, handler: EventHandler): () => void {
  return activeTransport().on(event, handler);
}
