// A recording stand-in for the bridge object the launcher window installs.
import type { BridgeInternals } from "../../page/src/lib/bridge";

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
  argumentCount: number;
}

type Answer = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends BridgeInternals {
  calls: RecordedCall[];
  /** Names of the commands sent so far, in order. */
  commands(): string[];
  /** Sets how a command answers: a value resolves, a thrown value rejects. */
  answer(command: string, answer: Answer): void;
  /** Holds a command's answer until the returned functions are called. */
  hold(command: string): { resolve(value: unknown): void; reject(reason: unknown): void };
  /** Delivers an event to every subscribed listener, as the core does. */
  emit(event: string, payload: unknown): void;
}

export function installFakeBridge(initialSettings?: unknown): FakeBridge {
  const calls: RecordedCall[] = [];
  const answers = new Map<string, Answer>();
  const callbacks = new Map<number, { fn: (message: unknown) => void; once: boolean }>();
  const listeners: { event: string; handler: number; id: number }[] = [];
  let nextId = 1;

  const bridge: FakeBridge = {
    calls,
    commands: () => calls.map((call) => call.command),
    invoke(command, args = {}, ...rest) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)), argumentCount: 2 + rest.length });
      if (command === "plugin:event|listen") {
        const id = nextId++;
        listeners.push({ event: args.event as string, handler: args.handler as number, id });
        return Promise.resolve(id);
      }
      const answer = answers.get(command);
      if (!answer) return Promise.resolve(null);
      try {
        return Promise.resolve(answer(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    registerCallback(fn, once) {
      const id = nextId++;
      callbacks.set(id, { fn, once });
      return id;
    },
    answer(command, answer) {
      answers.set(command, answer);
    },
    hold(command) {
      let resolve!: (value: unknown) => void;
      let reject!: (reason: unknown) => void;
      answers.set(command, () => new Promise((res, rej) => ((resolve = res), (reject = rej))));
      return {
        resolve: (value) => resolve(value),
        reject: (reason) => reject(reason),
      };
    },
    emit(event, payload) {
      for (const listener of listeners.filter((entry) => entry.event === event)) {
        const callback = callbacks.get(listener.handler);
        if (!callback) continue;
        if (callback.once) callbacks.delete(listener.handler);
        callback.fn({ event, payload, id: listener.id });
      }
    },
  };
  if (initialSettings !== undefined) bridge.answer("get_settings_command", () => initialSettings);
  window.__BRIDGE_INTERNALS__ = bridge;
  return bridge;
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await new Promise((resolve) => setTimeout(resolve, 0));
}

export function wireSettings(overrides: Record<string, unknown> = {}) {
  return {
    install_location: "/games",
    instances: [] as unknown[],
    last_played: null,
    settings_version: 1,
    ...overrides,
  };
}

export function wireInstance(name: string, version = 38, path = `/games/${name}`, isFreeWeekend = true) {
  return { name, version, is_free_weekend: isFreeWeekend, path };
}
