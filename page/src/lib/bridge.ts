// The page's only road to the core: the global object the bridge installs
// before this script runs.

import { batch } from "solid-js";

export interface BridgeInternals {
  invoke(command: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  registerCallback(callback: (payload: unknown) => void, once: boolean): number;
}

declare global {
  interface Window {
    __BRIDGE_INTERNALS__?: BridgeInternals;
  }
}

function bridge(): BridgeInternals {
  const internals = window.__BRIDGE_INTERNALS__;
  if (!internals) throw new Error("The command bridge is not available");
  return internals;
}

/** Sends one command; the promise rejects with the failure answer (a string). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    // Outside the launcher window (e.g. a plain browser) there is no bridge;
    // treat that like any failed call instead of breaking the caller.
    return Promise.reject(error);
  }
}

/** Sends a command whose answer the page does not use; a failure goes to the script console only. */
export function send(command: string, args: Record<string, unknown> = {}): void {
  invoke(command, args).catch((error: unknown) => console.error(`${command} failed:`, error));
}


// Events arrive from the core in batches of many at a time during a fast download. Their handlers
// run together in one reactive batch, right after the bridge has handed the whole batch over, so the
// page is updated once per batch instead of once per event. None is skipped or merged.
let pendingEvents: Array<() => void> = [];

function runPendingEvents(): void {
  const ready = pendingEvents;
  pendingEvents = [];
  batch(() => {
    for (const run of ready) {
      try {
        run();
      } catch (error) {
        console.error(error);
      }
    }
  });
}

/**
 * Subscribes to a core event; the returned function ends the subscription. The core offers no
 * way to take a subscription back, so ending it stops the handler here: later events of it are
 * dropped. A refused subscription reaches the console only: the page goes on without the event.
 */
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let subscribed = true;
  try {
    const id = bridge().registerCallback((message) => {
      if (!subscribed) return;
      const payload = (message as { payload: T }).payload;
      if (pendingEvents.length === 0) queueMicrotask(runPendingEvents);
      pendingEvents.push(() => {
        if (subscribed) handler(payload);
      });
    }, false);
    invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: id }).catch((error: unknown) =>
      console.error("plugin:event|listen failed:", error),
    );
  } catch (error) {
    console.error("plugin:event|listen failed:", error);
  }
  return () => {
    subscribed = false;
  };
}
