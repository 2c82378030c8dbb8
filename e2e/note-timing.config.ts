import { defineConfig } from "@playwright/test";
import base from "./playwright.config";

// Whole-path figures for the note editor (not a test): HEYE_PROFILE names a seeded profile
// (`heye-cli --profile DIR seed --entries 100000`); a 20 000-character note is added to it, then opened and
// saved in Chromium several times. Prints the figures.
export default defineConfig({
  ...base,
  testDir: "tools",
  testMatch: "note-timing.ts",
  workers: 1,
  timeout: 900_000,
});
