import { createStore } from "solid-js/store";
import * as core from "../core/commands";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { errorText } from "../lib/text";
import type { NoticeStore } from "./notices";

/** How long the word that a shortcut was made or removed stays. */
export const SHORTCUT_NOTICE_MS = 5000;

export type ShortcutStore = ReturnType<typeof createShortcuts>;

/**
 * The desktop entries that start an instance without the window, by the instance's folder (its
 * entry follows a rename by itself). What the core last said; asked again whenever a menu opens.
 */
export function createShortcuts(notices: NoticeStore) {
  const [known, setKnown] = createStore<Record<string, boolean>>({});
  const key = (instance: Instance) => instance.path ?? "";

  const change = (instance: Instance, create: boolean) => {
    const run = create ? core.createShortcut : core.removeShortcut;
    const failed = (reason: unknown) => {
      notices.notify({
        title: t(create ? "play.shortcutNotCreated" : "play.shortcutNotRemoved", { name: instance.name }),
        detail: errorText(reason),
      });
      refresh(instance);
    };
    run(instance).then((refusal) => {
      if (refusal !== null && refusal !== undefined) return failed(refusal);
      setKnown(key(instance), create);
      notices.notify({
        title: t(create ? "play.shortcutCreated" : "play.shortcutRemoved", { name: instance.name }),
        timeout: SHORTCUT_NOTICE_MS,
      });
    }, failed);
  };

  const refresh = (instance: Instance) => {
    core.hasShortcut(instance).then(
      (answer) => setKnown(key(instance), answer === true),
      (error: unknown) => {
        // Unknown: offer to make one, which writes it anew either way.
        console.error("has_shortcut_command failed:", error);
        setKnown(key(instance), false);
      },
    );
  };

  return {
    /** Whether the instance has a shortcut; undefined until the core has said. */
    has: (instance: Instance): boolean | undefined => known[key(instance)],
    /** Asks the core again, e.g. as the instance's menu opens. */
    refresh,
    create: (instance: Instance) => change(instance, true),
    remove: (instance: Instance) => change(instance, false),
  };
}
