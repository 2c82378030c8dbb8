import { defineConfig } from "@playwright/test";
import base from "./playwright.config";

// Pictures of the timeline tab and the diary editor for a person to look at (build/screenshots/timeline-*).
// HEYE_E2E_URL may point at a served, filled profile; otherwise a fresh one is started and filled a little.
export default defineConfig({
  ...base,
  testDir: "tools",
  testMatch: "timeline-shots.ts",
  workers: 1,
  timeout: 300_000,
});
