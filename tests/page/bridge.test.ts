// How the page takes events that arrive from the core in batches.
import { createEffect, createRoot, createSignal } from "solid-js";
import { describe, expect, it } from "vitest";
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
});
