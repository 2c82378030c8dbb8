import { defineConfig } from "@playwright/test";
import base from "./playwright.config";

// Not a test suite: `npx playwright test -c figures.config.ts` prints timing figures of the editors.
export default defineConfig({
  ...base,
  testDir: "tools",
  testMatch: /figures\.ts$/,
  workers: 1,
  timeout: 1_200_000,
});
