import { defineConfig } from "@playwright/test";

// Debian's Chromium, never a downloaded browser.
export const chromiumLaunch = {
  executablePath: process.env.HEYE_CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
  ],
};

export default defineConfig({
  testDir: "tests",
  workers: 2,
  fullyParallel: true,
  retries: 0,
  // Bounds against hanging, not speed requirements: other builds share this machine's two cores, and a
  // loaded machine takes several times longer to show each state the tests wait for.
  timeout: 120_000,
  expect: { timeout: 20_000 },
  reporter: process.env.CI ? "line" : "list",
  use: {
    browserName: "chromium",
    launchOptions: chromiumLaunch,
    viewport: { width: 1080, height: 760 },
    locale: "zh-CN",
    // The page keeps the zone of the core it talks to (the date matrix runs whole suites in other zones).
    timezoneId: /^[A-Za-z]+(\/[A-Za-z_+-]+)*$/.test(process.env.TZ ?? "") ? process.env.TZ : undefined,
    trace: "off",
  },
  projects: [
    { name: "default" },
    // The official-cloud runs again on the stores a hosted service shares between server processes.
    { name: "shared-stores", grep: /@cloud/, metadata: { syncStores: "shared" } },
  ],
});
