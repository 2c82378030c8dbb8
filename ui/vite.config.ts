import { readFileSync } from "node:fs";
import { defineConfig } from "vitest/config";

// The build's version lives in one place, the project line of CMakeLists.txt; the interface shows it as is.
const cmake = readFileSync(new URL("../CMakeLists.txt", import.meta.url), "utf8");
const version = /project\(heye VERSION ([0-9.]+)/.exec(cmake)?.[1];
if (!version) throw new Error("CMakeLists.txt names no project version");

// `HEYE_BRIDGE=http://127.0.0.1:PORT npm run dev` sends bridge calls to a running `heye-cli serve`, so the
// screens can be worked on with hot reload against the real core (open the page with that server's ?token=).
const bridge = process.env.HEYE_BRIDGE;
const proxy = bridge ? { "/bridge": { target: bridge, changeOrigin: true } } : undefined;

// The build output (dist/) is what the Host embeds: index.html at the root, favicon.svg and icon.png beside
// it, and every script and style sheet under /assets/ with a content hash in its name.
export default defineConfig({
  base: "/",
  define: { __HEYE_VERSION__: JSON.stringify(version) },
  build: {
    outDir: "dist",
    assetsDir: "assets",
    emptyOutDir: true,
    target: "es2022",
    rollupOptions: {
      onwarn(warning, warn) {
        // lucide-react marks its modules "use client"; that directive means nothing in this bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  server: { host: "127.0.0.1", port: 5173, strictPort: false, proxy },
  preview: { host: "127.0.0.1", port: 4173, strictPort: false, proxy },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
