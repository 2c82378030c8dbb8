import { defineConfig } from "vitest/config";

// The build output (dist/) is what the Host embeds: index.html at the root, favicon.svg and icon.png beside
// it, and every script and style sheet under /assets/ with a content hash in its name.
export default defineConfig({
  base: "/",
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
  server: { host: "127.0.0.1", port: 5173, strictPort: false },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
  },
});
