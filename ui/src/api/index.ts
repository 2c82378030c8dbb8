// The interface's only way to the core. Each function is one command of the bridge, named like it, with the
// command's named arguments; screens import these from here and never touch a transport. Each subsystem's
// calls live in a module of its own, all built on the bridge.
export { BridgeError, beforeLeave, call, onEvent, transportName, useTransport } from "./bridge";
export type { InvokeOptions, Transport } from "./bridge";
export * from "./records";
export * from "./schedule";
export * from "./goals";
export * from "./backup";
export * from "./settings";
export * from "./sync";
export * from "./reviews";
export * from "./lunar";
export * from "./ai";
