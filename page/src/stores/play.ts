import { createEffect, onCleanup } from "solid-js";
import * as core from "../core/commands";
import { onGameRunning, onGameStartFailed, onLaunchRequested, type LaunchRequest } from "../core/events";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import type { LauncherStore } from "./launcher";
import type { NoticeStore } from "./notices";
import type { PreferenceStore } from "./preferences";

export type PlayStore = ReturnType<typeof createPlay>;

const withoutTrailingSlashes = (path: string | undefined) => path?.replace(/(?<=.)\/+$/, "");

/**
 * Starts from outside the window (a shortcut, a terminal) and what the window does once a game it
 * started runs: stay, minimise or close, as the preferences say. A start that failed changes
 * nothing, and neither does a game this window did not start (one found running at start).
 */
export function createPlay(notices: NoticeStore, preferences: PreferenceStore, launcher: LauncherStore) {
  /** Starts asked for by this window and not yet heard of, by instance name. */
  const awaited = new Map<string, number>();
  /** Starts handed over before the settings arrived. */
  let early: LaunchRequest[] | undefined = [];

  const take = (name: string): boolean => {
    const count = awaited.get(name) ?? 0;
    if (count === 0) return false;
    if (count === 1) awaited.delete(name);
    else awaited.set(name, count - 1);
    return true;
  };

  const stepAside = () => {
    const choice = preferences.whenGameStarts();
    if (choice === "minimise") core.minimizeWindow();
    // Closing would stop a download or its extraction: the window stays for those.
    else if (choice === "close" && !launcher.busy()) {
      // The start's last-played choice reaches the settings file before the window goes.
      void launcher.whenSaved().then(() => {
        if (!launcher.busy()) core.confirmClose();
      });
    }
  };

  const startRequested = (request: LaunchRequest) => {
    const path = withoutTrailingSlashes(request.path);
    const list = launcher.instances();
    const instance =
      list.find((candidate) => withoutTrailingSlashes(candidate.path) === path && candidate.name === request.instance) ??
      list.find((candidate) => withoutTrailingSlashes(candidate.path) === path);
    if (instance) launcher.openInstance(instance);
    else notices.notify({ title: t("games.couldNotStart", { name: request.instance }), detail: t("play.notListed") });
  };

  onCleanup(onGameRunning((game) => take(game.instance) && stepAside()));
  onCleanup(onGameStartFailed((failure) => void take(failure.instance)));
  onCleanup(
    onLaunchRequested((request) => {
      if (early) early.push(request);
      else startRequested(request);
    }),
  );
  createEffect(() => {
    if (!early || !launcher.settings()) return;
    const waiting = early;
    early = undefined;
    waiting.forEach(startRequested);
  });

  return {
    /** The launcher store calls this as it asks the core to start an instance's game. */
    started(instance: Instance): void {
      awaited.set(instance.name, (awaited.get(instance.name) ?? 0) + 1);
    },
  };
}
