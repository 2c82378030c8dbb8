import { defineConfig } from "@playwright/test";
import base from "./playwright.config";

// Pictures of the note editor for a person to look at (build/screenshots/note-*).
// HEYE_E2E_URL may point at a served profile; otherwise a fresh one is started and filled a little.
export default defineConfig({
  ...base,
  testDir: "tools",
  testMatch: "note-shots.ts",
  workers: 1,
  timeout: 300_000,
});
