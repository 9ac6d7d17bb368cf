// The bridge script the shell injects into the window, run here against a stand-in message
// port: how its event loop takes batches it cannot read, and how answers that carry events
// are settled.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const source = readFileSync(resolve(__dirname, "../../src/shell/bridge.cpp"), "utf8");
const script = /bridge_script = R"js\(([\s\S]*?)\)js";/.exec(source)![1];

interface Internals {
  invoke(command: string, args?: unknown): Promise<unknown>;
  registerCallback(callback: (message: unknown) => void, once: boolean): number;
}

// One bridge in a window of its own; every message it posts waits for the test to answer it.
function startBridge() {
  const eventRequests: Array<{ resolve(value: unknown): void; reject(reason: unknown): void }> = [];
  const calls: Array<{ message: string; resolve(value: unknown): void }> = [];
  const fakeWindow: Record<string, unknown> = {
    webkit: {
      messageHandlers: {
        shell_bridge: {
          postMessage(message: string) {
            return new Promise((resolve, reject) => {
              if (message.endsWith('"events"]')) eventRequests.push({ resolve, reject });
              else calls.push({ message, resolve });
            });
          },
        },
      },
    },
  };
  const hiddenDocument = { visibilityState: "hidden" };
  const body = script.replaceAll("@TOKEN@", "t0ken").replaceAll("@HANDLER@", "shell_bridge");
  new Function("window", "document", body)(fakeWindow, hiddenDocument);
  const internals = fakeWindow.__BRIDGE_INTERNALS__ as Internals;
  const seen: unknown[] = [];
  const handler = internals.registerCallback((message) => seen.push((message as { payload: unknown }).payload), false);
  const delivery = (payload: unknown) => ({ handler, message: { event: "e", payload, id: 0 } });
  // Answers the oldest open request for events, then lets the loop take it and ask again.
  const answerEvents = async (answer: unknown) => {
    await vi.waitFor(() => expect(eventRequests.length).toBeGreaterThan(0));
    eventRequests.shift()!.resolve(answer);
    await vi.advanceTimersByTimeAsync(200);
  };
  return { internals, seen, delivery, answerEvents, eventRequests, calls };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  consoleError.mockRestore();
  vi.useRealTimers();
});

describe("the bridge's event loop", () => {
  it("reports a batch it cannot read and goes on with the next", async () => {
    const bridge = startBridge();
    await bridge.answerEvents(JSON.stringify([bridge.delivery(1)]));
    // Text that is not JSON; an answer that is no text at all (a request let go unanswered);
    // JSON that is not a list; a list with an entry that is not a delivery.
    for (const bad of ["[{\"handler\":", undefined, "{}", JSON.stringify([null, bridge.delivery(2)])]) {
      await bridge.answerEvents(bad);
    }
    await bridge.answerEvents(JSON.stringify([bridge.delivery(3), bridge.delivery(4)]));
    expect(bridge.seen).toEqual([1, 2, 3, 4]);
    expect(consoleError).toHaveBeenCalled();
    // Still asking.
    await vi.waitFor(() => expect(bridge.eventRequests.length).toBe(1));
  });

  it("stops once the shell refuses to serve the page", async () => {
    const bridge = startBridge();
    await vi.waitFor(() => expect(bridge.eventRequests.length).toBe(1));
    bridge.eventRequests.shift()!.reject(new Error("this page may not call the application"));
    await vi.advanceTimersByTimeAsync(1000);
    expect(bridge.eventRequests.length).toBe(0);
  });
});

describe("an answer that carries events", () => {
  it("runs its events first, then settles, without a request for events", async () => {
    const bridge = startBridge();
    const order: string[] = [];
    bridge.internals.registerCallback(() => {}, false);
    const done = bridge.internals.invoke("download_instance_command", {}).then(
      (value) => order.push(`resolved ${JSON.stringify(value)} after ${JSON.stringify(bridge.seen)}`),
    );
    const failed = bridge.internals.invoke("retry_download_command", {}).catch(
      (reason) => order.push(`rejected ${reason} after ${JSON.stringify(bridge.seen)}`),
    );
    await vi.waitFor(() => expect(bridge.calls.length).toBe(2));
    // Key order of the value survives: it is parsed here, not rebuilt.
    bridge.calls[0].resolve(`~[${JSON.stringify([bridge.delivery(1), bridge.delivery(2)])},true,{"b":1,"a":2}]`);
    await done;
    bridge.calls[1].resolve(`~[${JSON.stringify([bridge.delivery(3)])},false,"download cancelled"]`);
    await failed;
    expect(order).toEqual(['resolved {"b":1,"a":2} after [1,2]', "rejected download cancelled after [1,2,3]"]);
    // The event loop's own request is still open and untouched.
    expect(bridge.eventRequests.length).toBe(1);
  });

  it("plain answers still settle as before", async () => {
    const bridge = startBridge();
    const ok = bridge.internals.invoke("a", {});
    const bad = bridge.internals.invoke("b", {});
    await vi.waitFor(() => expect(bridge.calls.length).toBe(2));
    bridge.calls[0].resolve('+{"x":[1]}');
    bridge.calls[1].resolve('-"no"');
    await expect(ok).resolves.toEqual({ x: [1] });
    await expect(bad).rejects.toBe("no");
  });
});
