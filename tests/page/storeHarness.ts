// The settings and instance store on its own, against the fake bridge, as the page starts it.
import { createRoot } from "solid-js";
import { createLauncherStore } from "../../page/src/stores/launcher";
import { createNoticeStore } from "../../page/src/stores/notices";
import { installFakeBridge, settle, type FakeBridge } from "./fakeBridge";

/** Creates the notice and launcher stores; `dispose` ends their timers. */
export function createLauncher() {
  return createRoot((dispose) => {
    const notices = createNoticeStore();
    const launcher = createLauncherStore(notices);
    return { launcher, notices, dispose };
  });
}

/** The stores with the settings fetch answered by `settings` (held when absent). */
export async function startLauncher(settings?: unknown): Promise<ReturnType<typeof createLauncher> & { bridge: FakeBridge }> {
  const bridge = installFakeBridge(settings);
  if (settings === undefined) bridge.hold("get_settings_command");
  const stores = createLauncher();
  await settle();
  return { ...stores, bridge };
}
