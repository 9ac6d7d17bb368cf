import { describe, expect, it, vi } from "vitest";
import { byText, click, createInstance, mountPage, names, q, savedSettings, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";
import { downloadHint, SHOW_EVERY_MS } from "../../page/src/instances/downloadFlow";

let page: MountedPage | undefined;
usePageSandbox();

const dialogButtons = () => [...document.querySelectorAll("#instanceDownloadingDialog button")].map((b) => b.textContent);

const alpha = wireInstance("alpha");

describe("plain words beside a failed download's raw text", () => {
  it.each([
    ["error decoding response body", 25_400_000, true, "The connection broke off. Retry continues from 25.4 MB."],
    ["error decoding response body", 25_400_000, false, "The connection broke off. Try again in a moment."],
    ["error decoding response body", 0, true, "The connection broke off. Try again in a moment."],
    ["error sending request for url (http://127.0.0.1:1/x.tar.gz)", 1_250_000, true, "The download server could not be reached. Retry continues from 1.3 MB."],
    ["error sending request for url (http://127.0.0.1:1/x.tar.gz)", 0, false, "The download server could not be reached. Try again later."],
    ["checksum mismatch", 5_000_000, true, undefined],
  ] as const)("%s, %i bytes in, retry %s", (message, received, canRetry, expected) => {
    expect(downloadHint(message, received, canRetry)).toBe(expected);
  });
});

describe("retrying a failed download", () => {
  it("offers Retry when the core holds the download, goes on from the figures there, and registers on success", async () => {
    page = await mountPage("/instances", wireSettings({ instances: [wireInstance("old")] }));
    const download = page.bridge.hold("download_instance_command");
    page.bridge.answer("can_retry_download_command", () => true);
    await createInstance("alpha");
    page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 600_000 });
    download.reject("error decoding response body");
    await settle();

    expect(q("#downloadError")!.textContent).toBe("error decoding response body");
    expect(q("#downloadErrorHint")!.textContent).toBe("The connection broke off. Retry continues from 0.6 MB.");
    expect(dialogButtons()).toEqual(["Retry", "Close"]);
    expect(document.activeElement).toBe(q("#downloadRetryButton"));
    const asked = page.bridge.calls.filter((call) => call.command === "can_retry_download_command");
    expect(asked.map((call) => call.args)).toEqual([{ instance: alpha }]);
    expect(names()).toEqual(["old"]);

    const retry = page.bridge.hold("retry_download_command");
    await click(q("#downloadRetryButton")!);
    expect(page.bridge.calls.filter((call) => call.command === "retry_download_command").map((call) => call.args)).toEqual([
      { instance: alpha },
    ]);
    // The card is back and the dialog goes on from where the download stopped.
    expect(names()).toEqual(["alpha", "old"]);
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);
    expect(q("#downloadPhase")!.textContent).toBe("Downloading...");
    expect(q("#downloadFigures")!.textContent).toBe("0.60/1.00MB");
    page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 1_000_000 });
    await settle();
    expect(q("#downloadPhase")!.textContent).toBe("Extracting...");
    expect(page.bridge.commands()).not.toContain("save_settings_command");

    retry.resolve(null);
    await settle();
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
    expect(savedSettings(page.bridge)!.instances).toEqual([alpha, wireInstance("old")]);
    expect(page.bridge.commands().filter((command) => command === "download_instance_command")).toHaveLength(1);
  });

  it("without a held download there is only Close, and a failed check is written to the console", async () => {
    for (const answer of [() => false, () => null, () => { throw "no such command"; }]) {
      page = await mountPage("/instances", wireSettings(), (bridge) => {
        bridge.answer("download_instance_command", () => {
          throw "invalid Zip archive: Could not find EOCD";
        });
        bridge.answer("can_retry_download_command", answer);
      });
      await createInstance("alpha");
      expect(q("#downloadError")!.textContent).toBe("invalid Zip archive: Could not find EOCD");
      expect(dialogButtons()).toEqual(["Close"]);
      expect(q("#downloadRetryButton")).toBeNull();
      page.unmount();
      page = undefined;
    }
    expect(vi.mocked(console.error)).toHaveBeenCalledWith("can_retry_download_command failed:", "no such command");
  });

  it("a retry that fails again shows the new text and can be retried again", async () => {
    page = await mountPage("/instances", wireSettings(), (bridge) => {
      bridge.answer("download_instance_command", () => {
        throw "error decoding response body";
      });
      bridge.answer("retry_download_command", () => {
        throw "Not enough free space in /tmp for the download: it needs 80.00 MB, 12.00 MB are free";
      });
      bridge.answer("can_retry_download_command", () => true);
    });
    await createInstance("alpha");
    await click(q("#downloadRetryButton")!);
    expect(q("#downloadError")!.textContent).toBe(
      "Not enough free space in /tmp for the download: it needs 80.00 MB, 12.00 MB are free",
    );
    expect(names()).toEqual([]);
    expect(dialogButtons()).toEqual(["Retry", "Close"]);
    await click(q("#downloadRetryButton")!);
    expect(page.bridge.commands().filter((command) => command === "retry_download_command")).toHaveLength(2);
    await click(byText(document, "#instanceDownloadingDialog button", "Close")!);
    expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
    expect(page.bridge.commands()).not.toContain("save_settings_command");
  });
});

describe("a flood of progress events", () => {
  it("reaches the dialog as the newest figures in a frame at most every 50 ms, never after a failure, and the last at once", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const frames = vi.mocked(window.requestAnimationFrame);
    const before = frames.mock.calls.length;
    const emitThenMicrotasks = async (packets: number[]) => {
      for (const received of packets) page!.bridge.emit("download_progress", { totalSize: 1_000_000, packets: received });
      for (let i = 0; i < 10; i++) await Promise.resolve();
    };
    const figures = () => q("#downloadFigures")!.textContent;
    // Frames are timers of 0 ms here (see usePageSandbox).
    const nextFrame = () => vi.runOnlyPendingTimers();
    // The first figures show at once; the many after them wait, and then one frame shows the newest.
    await emitThenMicrotasks([100_000, 200_000, 300_000]);
    expect(figures()).toBe("0.10/1.00MB");
    vi.advanceTimersByTime(SHOW_EVERY_MS - 1);
    await emitThenMicrotasks([400_000]);
    expect(figures()).toBe("0.10/1.00MB");
    expect(frames.mock.calls.length - before).toBe(0);
    vi.advanceTimersByTime(1);
    expect(frames.mock.calls.length - before).toBe(1);
    nextFrame();
    expect(figures()).toBe("0.40/1.00MB");
    // Events that come after a quiet spell are shown in the next frame.
    vi.advanceTimersByTime(5 * SHOW_EVERY_MS);
    await emitThenMicrotasks([450_000]);
    expect(figures()).toBe("0.40/1.00MB");
    nextFrame();
    expect(figures()).toBe("0.45/1.00MB");

    // The change to extracting does not wait, and an update already asked for changes nothing.
    await emitThenMicrotasks([500_000, 1_000_000]);
    expect(q("#downloadPhase")!.textContent).toBe("Extracting...");
    expect(figures()).toBe("1.00/1.00MB");
    vi.advanceTimersByTime(2 * SHOW_EVERY_MS);
    expect(figures()).toBe("1.00/1.00MB");

    // A failure that comes while an update is pending stays: the update does not bring the figures back.
    page.bridge.emit("download_progress", { totalSize: 2_000_000, packets: 10 });
    await emitThenMicrotasks([20, 30]);
    download.reject("error decoding response body");
    for (let i = 0; i < 10; i++) await Promise.resolve();
    vi.advanceTimersByTime(2 * SHOW_EVERY_MS);
    vi.useRealTimers();
    await settle();
    expect(q("#downloadError")!.textContent).toBe("error decoding response body");
    expect(q("#downloadFigures")).toBeNull();
  });
});

describe("speed line", () => {
  it("shows rate and time left after two seconds of data, falls when nothing arrives, and hides while extracting", async () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval", "performance"], now: 1_000_000 });
    page = await mountPage("/instances", wireSettings());
    page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    const total = 300_000_000;
    let received = 0;
    // 2 MB/s in pieces of 200 kB every 100 ms.
    const run = async (ms: number) => {
      for (let t = 0; t < ms; t += 100) {
        vi.advanceTimersByTime(100);
        received += 200_000;
        page!.bridge.emit("download_progress", { totalSize: total, packets: received });
        // Events are handled in a microtask after they arrive: let that run at this time.
        await Promise.resolve();
      }
      await settle();
    };
    await run(1900);
    expect(q("#downloadFigures")!.textContent).toBe("3.80/300.00MB");
    expect(q("#downloadSpeed")).toBeNull();
    await run(3000);
    // 290.2 MB left at 2 MB/s: 145 s
    expect(q("#downloadSpeed")!.textContent).toBe("2.0 MB/s · about 2 min left");
    expect(q("#downloadSpeed")!.className).toBe(q("#downloadFigures")!.className);

    // Silence: the line falls with the once-a-second clock, not with events. Three
    // seconds on, the last five seconds hold 1.9 s of data: 3.8 MB.
    vi.advanceTimersByTime(3100);
    await settle();
    expect(q("#downloadSpeed")!.textContent).toBe("0.76 MB/s · about 6 min left");
    vi.advanceTimersByTime(2000);
    await settle();
    expect(q("#downloadSpeed")!.textContent).toBe("0.00 MB/s");

    page.bridge.emit("download_progress", { totalSize: total, packets: total });
    await settle();
    expect(q("#downloadPhase")!.textContent).toBe("Extracting...");
    expect(q("#downloadSpeed")).toBeNull();
  });
});

describe("cancelling a download", () => {
  const phase = () => q("#downloadPhase")?.textContent;
  const escape = () => {
    const dialog = q<HTMLDialogElement>("#instanceDownloadingDialog")!;
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    dialog.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const cancels = (bridge: MountedPage["bridge"]) =>
    bridge.calls.filter((call) => call.command === "cancel_download_command").map((call) => call.args);

  for (const how of ["the Cancel button", "the Escape key"] as const) {
    it(`${how} stops it while it downloads; the dialog then offers Retry, which goes on`, async () => {
      page = await mountPage("/instances", wireSettings({ instances: [wireInstance("old")] }));
      const download = page.bridge.hold("download_instance_command");
      page.bridge.answer("cancel_download_command", () => true);
      page.bridge.answer("can_retry_download_command", () => true);
      await createInstance("alpha");
      // Cancel is there before the first byte too.
      expect(dialogButtons()).toEqual(["Cancel"]);
      page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 500_000 });
      await settle();
      expect(phase()).toBe("Downloading...");

      if (how === "the Escape key") {
        expect(escape()).toBe(true);
        await settle();
      } else {
        await click(q("#downloadCancelButton")!);
      }
      expect(cancels(page.bridge)).toEqual([{ instance: alpha }]);
      // One request is enough: a second press while it is under way sends nothing more.
      expect(q<HTMLButtonElement>("#downloadCancelButton")!.disabled).toBe(true);
      escape();
      await settle();
      expect(cancels(page.bridge)).toHaveLength(1);
      expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(true);

      download.reject("download cancelled");
      await settle();
      expect(q(".progress-failure .progress-heading")!.textContent).toBe("Download cancelled");
      // The user's own choice, not shown as a fault.
      expect(q(".progress-heading-error")).toBeNull();
      expect(q("#downloadError")!.textContent).toBe("0.50/1.00MB");
      expect(dialogButtons()).toEqual(["Retry", "Close"]);
      // Rolled out of the list, as for a failure.
      expect(names()).toEqual(["old"]);

      const retry = page.bridge.hold("retry_download_command");
      await click(q("#downloadRetryButton")!);
      expect(names()).toEqual(["alpha", "old"]);
      expect(q("#downloadFigures")!.textContent).toBe("0.50/1.00MB");
      expect(dialogButtons()).toEqual(["Cancel"]);
      expect(q<HTMLButtonElement>("#downloadCancelButton")!.disabled).toBe(false);
      retry.resolve(null);
      await settle();
      expect(q<HTMLDialogElement>("#instanceDownloadingDialog")!.open).toBe(false);
      expect(savedSettings(page.bridge)!.instances).toEqual([alpha, wireInstance("old")]);
    });
  }

  it("is not offered once extracting shows, and Escape then sends no cancel", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    await createInstance("alpha");
    page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 1_000_000 });
    await settle();
    expect(phase()).toBe("Extracting...");
    expect(q("#downloadCancelButton")).toBeNull();
    expect(dialogButtons()).toEqual([]);
    expect(escape()).toBe(false);
    await settle();
    expect(cancels(page.bridge)).toEqual([]);
    download.resolve(null);
    await settle();
    expect(savedSettings(page.bridge)!.instances).toEqual([alpha]);
  });

  it("a cancel the core turns down (extraction had begun) leaves the download to finish", async () => {
    page = await mountPage("/instances", wireSettings());
    const download = page.bridge.hold("download_instance_command");
    page.bridge.answer("cancel_download_command", () => false);
    await createInstance("alpha");
    page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 400_000 });
    await settle();
    await click(q("#downloadCancelButton")!);
    expect(cancels(page.bridge)).toHaveLength(1);
    expect(q<HTMLButtonElement>("#downloadCancelButton")!.disabled).toBe(false);
    // A failure that is not the cancel is shown as a failure.
    download.reject("error decoding response body");
    await settle();
    expect(q(".progress-heading-error")!.textContent).toBe("Download failed");
    expect(q("#downloadError")!.textContent).toBe("error decoding response body");
  });
});

describe("the progress dialog without a download", () => {
  it("offers no Cancel and closes on Escape as any dialog", async () => {
    page = await mountPage("/instances", wireSettings());
    const dialog = q<HTMLDialogElement>("#instanceDownloadingDialog")!;
    dialog.showModal();
    page.bridge.emit("download_progress", { totalSize: 1_000_000, packets: 250_000 });
    await settle();
    expect(q("#downloadPhase")!.textContent).toBe("Downloading...");
    expect(q("#downloadCancelButton")).toBeNull();
    const event = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    dialog.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(page.bridge.commands()).not.toContain("cancel_download_command");
  });
});
