import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

import config from "../quillmoor.conf.json" with { type: "json" };

export default defineConfig({
  plugins: [react()],
  // The cloud service's built-in address, set once for both halves in the build settings.
  define: { __QM_CLOUD_SYNC_API_BASE__: JSON.stringify(config.build.cloud_sync_api_base) },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // One stylesheet; the entry script fetches the rest of the code as chunks when it is needed.
    cssCodeSplit: false,
    modulePreload: false,
    target: "safari15",
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    passWithNoTests: true,
    // The style sheet is read as text by the tests of rules the layout depends on.
    css: { include: [/index\.css/] },
    // Every test waits on conditions, not on the clock; the limit only catches a hang, and a
    // loaded machine can take several seconds to render a view under jsdom.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
