import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // One entry script and one stylesheet, as the embedded table expects.
    cssCodeSplit: false,
    modulePreload: false,
    target: "safari15",
    chunkSizeWarningLimit: 4096,
    rolldownOptions: {
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (info) =>
          (info.names ?? []).some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    passWithNoTests: true,
    // Every test waits on conditions, not on the clock; the limit only catches a hang, and a
    // loaded machine can take several seconds to render a view under jsdom.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
