// The profile's store and the device: opening the database, stored settings, the database file, autostart.
import { call } from "./bridge";


const LIFE_DB = "sqlite:life.db";

/** Opens (once per launch, in the core) the database and its schema. */
export function openDatabase(): Promise<string> {
  return call<string>("plugin:sql|load", { db: LIFE_DB });
}

export function getMeta(key: string): Promise<string | null> {
  return call<string | null>("getMeta", { key });
}

export function setMeta(key: string, value: string): Promise<null> {
  return call<null>("setMeta", { key, value });
}

// ---- the database file ----
/** Where this profile's life.db lives. */
export function getDatabaseFile(): Promise<string> {
  return call<string>("getDatabaseFile", {});
}

// ---- starting at login (desktop) ----
export function getAutostart(): Promise<boolean> {
  return call<boolean>("getAutostart", {});
}

/** Switches the login entry on or off; answers the state as it now is. */
export function setAutostart(enabled: boolean): Promise<boolean> {
  return call<boolean>("setAutostart", { enabled });
}
