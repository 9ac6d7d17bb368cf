// How the page takes events that arrive from the core in batches.
import { createEffect, createRoot, createSignal } from "solid-js";
import { describe, expect, it, vi } from "vitest";
import { listen } from "../../page/src/lib/bridge";
import { installFakeBridge, settle } from "./fakeBridge";

describe("listen", () => {
  it("runs every handler of a batch, in order, inside one reactive update", async () => {
    const bridge = installFakeBridge();
    const [packets, setPackets] = createSignal(0);
    const seen: number[] = [];
    let effectRuns = 0;
    const dispose = createRoot((dispose) => {
      createEffect(() => {
        packets();
        effectRuns++;
      });
      return dispose;
    });
    await listen<{ packets: number }>("download_progress", (payload) => {
      seen.push(payload.packets);
      setPackets(payload.packets);
    });
    effectRuns = 0;

    // The bridge hands a batch over in one go, as it does when many events have queued up.
    for (let i = 1; i <= 5000; i++) bridge.emit("download_progress", { totalSize: 5000, packets: i });
    await settle();

    expect(seen).toEqual(Array.from({ length: 5000 }, (_, i) => i + 1));
    expect(packets()).toBe(5000);
    expect(effectRuns).toBe(1);

    // A handler that throws does not cost the others their events.
    await listen("download_progress", () => {
      throw new Error("broken listener");
    });
    bridge.emit("download_progress", { totalSize: 5000, packets: 5000 });
    await settle();
    expect(seen.length).toBe(5001);
    dispose();
  });

  it("ends a subscription with the function it returns, events already queued included", async () => {
    const bridge = installFakeBridge();
    const seen: string[] = [];
    const stopFirst = listen<string>("shell://close-requested", (payload) => seen.push(`first:${payload}`));
    listen<string>("shell://close-requested", (payload) => seen.push(`second:${payload}`));
    await settle();
    bridge.emit("shell://close-requested", "a");
    // Ended after its event arrived, before the batch ran: the event is dropped.
    stopFirst();
    await settle();
    bridge.emit("shell://close-requested", "b");
    await settle();
    expect(seen).toEqual(["second:a", "second:b"]);
    expect(bridge.commands()).toEqual(["plugin:event|listen", "plugin:event|listen"]);
  });

  it("a refused subscription reaches the console only, and its unsubscribe still works", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      delete window.__BRIDGE_INTERNALS__;
      const stop = listen("download_progress", () => {});
      expect(errors).toHaveBeenCalledWith("plugin:event|listen failed:", new Error("The command bridge is not available"));
      expect(stop).not.toThrow();
    } finally {
      errors.mockRestore();
    }
  });
});
