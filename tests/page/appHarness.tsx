// Mounts the whole page (router, stores, views) against the fake bridge.
import { afterEach, beforeEach, vi } from "vitest";
import { fireEvent, render } from "../../page/test-support";
import App from "../../page/src/App";
import { createStores, StoresProvider, type Stores } from "../../page/src/stores/context";
import { installFakeBridge, settle, type FakeBridge } from "./fakeBridge";

// jsdom has no modal dialogs; this is the part of their behaviour the page uses.
export function polyfillDialogs(): void {
  const proto = HTMLDialogElement.prototype as HTMLDialogElement & { __patched?: boolean };
  if (proto.__patched) return;
  proto.__patched = true;
  proto.showModal = function (this: HTMLDialogElement) {
    if (this.open) throw new DOMException("already open", "InvalidStateError");
    if (!this.isConnected) throw new DOMException("not in a document", "InvalidStateError");
    this.setAttribute("open", "");
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute("open");
    this.dispatchEvent(new Event("close"));
  };
}

export interface MountedPage extends Stores {
  bridge: FakeBridge;
  container: HTMLElement;
  unmount(): void;
}

export async function mountPage(path: string, settings: unknown | null, prepare?: (bridge: FakeBridge) => void): Promise<MountedPage> {
  polyfillDialogs();
  window.history.replaceState(null, "", path);
  const bridge = installFakeBridge(settings ?? undefined);
  if (settings === null) bridge.hold("get_settings_command");
  prepare?.(bridge);
  const { stores, dispose } = createStores();
  const result = render(() => (
    <StoresProvider stores={stores}>
      <App />
    </StoresProvider>
  ));
  await settle();
  const page: MountedPage = {
    ...stores,
    bridge,
    container: result.container,
    unmount() {
      mounted.delete(page);
      result.unmount();
      dispose();
    },
  };
  mounted.add(page);
  return page;
}

const mounted = new Set<MountedPage>();

/**
 * Registers the hooks that every whole-page test needs: the console is quiet (read it with
 * `vi.mocked(console.error)`), frames come as plain tasks, and after each test every mounted page, fake timer, spy and the
 * fake bridge are gone.
 */
export function usePageSandbox(): void {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(console, "log").mockImplementation(() => {});
    // A frame is the next task here, so `settle` sees what the page shows in its next frame.
    // jsdom's own frames run on a `setInterval` that a test's fake timers would stop.
    vi.spyOn(window, "requestAnimationFrame").mockImplementation(
      (callback) => setTimeout(() => callback(performance.now()), 0) as unknown as number,
    );
    vi.spyOn(window, "cancelAnimationFrame").mockImplementation((handle) => clearTimeout(handle));
  });
  afterEach(() => {
    for (const page of [...mounted]) page.unmount();
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.__BRIDGE_INTERNALS__;
  });
}

/** The calls the page made, less those the stores make by themselves (see above). */
// What the stores ask by themselves, whatever the view: the games, the preferences, and the
// instances' sizes and whether they can be verified; and the events of games, of care and of
// starts handed over by --launch.
const BACKGROUND_COMMANDS = [
  "running_games_command",
  "get_time_played_command",
  "get_preferences_command",
  "instance_size_command",
  "verify_status_command",
];
const BACKGROUND_EVENTS = /^(game_|verify_progress$|repair_progress$|launch_requested$)/;

export function viewCalls(bridge: FakeBridge) {
  return bridge.calls.filter(
    (call) =>
      !BACKGROUND_COMMANDS.includes(call.command) &&
      !(call.command === "plugin:event|listen" && BACKGROUND_EVENTS.test(String(call.args.event))),
  );
}

/** The names of viewCalls. */
export const viewCommands = (bridge: FakeBridge) => viewCalls(bridge).map((call) => call.command);

export function byText(root: ParentNode, selector: string, text: string): HTMLElement | undefined {
  return [...root.querySelectorAll<HTMLElement>(selector)].find((element) => element.textContent === text);
}

export function savedSettings(bridge: FakeBridge) {
  const saves = bridge.calls.filter((call) => call.command === "save_settings_command");
  return saves.at(-1)?.args.settings as Record<string, unknown> | undefined;
}

export const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
/** The instance cards' names, in page order. */
export const names = () => [...document.querySelectorAll(".instance-name")].map((element) => element.textContent);

/** Clicks and lets the page react. */
export async function click(element: Element) {
  fireEvent.click(element);
  await settle();
}

/** Opens the create dialog on the Instances view, types `name` and presses Create. */
export async function createInstance(name: string) {
  await click(q("#addInstanceButton")!);
  const input = q<HTMLInputElement>("#instanceNameInput")!;
  input.value = name;
  fireEvent.input(input);
  await click(q("#createInstanceButton")!);
}
