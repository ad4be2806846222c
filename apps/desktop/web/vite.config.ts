import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { resolve } from "node:path";

// Two pages, each its own entry; the module both share (texts, mascot,
// theme) is one chunk, and the command and event modules are chunks of their
// own that the pages load on first use.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    emptyOutDir: true,
    // Every picture stays a file of its own: the pages refer to them by path.
    assetsInlineLimit: 0,
    // The web view keeps no memory cache, so a preloaded module is fetched
    // again when imported: each chunk is fetched once, when imported.
    modulePreload: false,
    rolldownOptions: {
      input: {
        main: resolve(import.meta.dirname, "index.html"),
        splash: resolve(import.meta.dirname, "splash.html"),
      },
      output: {
        codeSplitting: {
          // The shared module also carries the bundler's small loader of
          // dynamic imports, which both pages use.
          groups: [{ name: "theme", test: /src[\\/](shared|styles)[\\/]|src[\\/]assets[\\/]mascot|preload-helper/ }],
        },
      },
    },
  },
  test: {
    // With a folder of records written by the core, the run checks those
    // against the page's payload checks instead of running the unit tests.
    include: process.env.MORVEL_CONTRACT_RECORDS ? ["tests/contract/*.test.ts"] : ["src/**/*.test.ts"],
    environment: "node",
    // No unit test waits on time: a limit is there only to end a hung run,
    // and a busy machine may take many times the usual few seconds.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
