import { defineConfig } from "@playwright/test";
import base from "./playwright.config";

// Not a test suite: `npx playwright test -c screenshots.config.ts` writes pictures of the interface to
// build/screenshots/ for a person to look at.
export default defineConfig({
  ...base,
  testDir: "tools",
  testMatch: /screenshots\.ts$/,
  workers: 1,
  timeout: 600_000,
});
