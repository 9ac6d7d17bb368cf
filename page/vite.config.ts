import { defineConfig } from "vite";
import solid from "vite-plugin-solid";

// Build-time settings arrive from CMake through the environment; the defaults
// match the CMake cache defaults (the stand-in services on loopback).
const env = process.env;
const assetBaseUrl = env.VORN_ASSET_BASE_URL ?? "http://127.0.0.1:47380";
const webServiceUrl = env.VORN_WEB_SERVICE_URL ?? "http://127.0.0.1:47381";
const hiddenServerAddresses = (env.VORN_HIDDEN_SERVER_ADDRESSES ?? "127.0.0.1:27999")
  .split(";")
  .filter((address) => address.length > 0);

export default defineConfig({
  plugins: [solid()],
  define: {
    __VORN_ASSET_BASE_URL__: JSON.stringify(assetBaseUrl),
    __VORN_WEB_SERVICE_URL__: JSON.stringify(webServiceUrl),
    __VORN_HIDDEN_SERVER_ADDRESSES__: JSON.stringify(hiddenServerAddresses),
  },
  // The tests live outside this folder (tests/page); let the dev server read them.
  server: { port: 1420, strictPort: true, fs: { allow: [".."] } },
  build: {
    outDir: env.VORN_PAGE_OUT_DIR ?? "dist",
    emptyOutDir: true,
    // One script module, one style sheet: the asset table stays small and predictable.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rollupOptions: { output: { inlineDynamicImports: true } },
  },
  test: {
    environment: "jsdom",
    include: ["../tests/page/**/*.test.ts", "../tests/page/**/*.test.tsx"],
  },
});
