import { createSignal, onCleanup } from "solid-js";
import * as core from "../core/commands";
import { onDownloadProgress } from "../core/events";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { progressFigures, speedLine } from "../lib/format";
import { TransferRate } from "../lib/speed";
import { errorText } from "../lib/text";
import type { LauncherStore } from "../stores/launcher";
import type { ProgressDialogHandle } from "./ProgressDialog";

/** What the progress dialog shows: nothing heard yet, counters from events, or a failure. */
export type ProgressState =
  | { kind: "waiting" }
  | { kind: "progress"; received: number; total: number }
  | { kind: "failed"; message: string; heading?: string; onRetry?: () => void; cancelled?: boolean; hint?: string };

// The transfer's own words for a connection that broke off, or never came about.
const BROKE_OFF = /error decoding response body|error reading a body|connection (reset|closed|aborted)|unexpected end of file|broken pipe/i;
const UNREACHABLE = /error sending request|connection refused|dns error|timed out/i;

/** A short line in the player's language beside the raw text of a failed download, if it says more. */
export function downloadHint(message: string, received: number, canRetry: boolean): string | undefined {
  const from = `${(received / 1_000_000).toFixed(1)} MB`;
  if (BROKE_OFF.test(message)) {
    return canRetry && received > 0 ? t("progress.brokeOffResume", { size: from }) : t("progress.brokeOff");
  }
  if (UNREACHABLE.test(message)) {
    return canRetry && received > 0 ? t("progress.unreachableResume", { size: from }) : t("progress.unreachable");
  }
  return undefined;
}

/** Whether the dialog reads "Downloading...": nothing heard yet, or bytes still to come. */
export function isReceiving(state: ProgressState): boolean {
  return state.kind === "waiting" || (state.kind === "progress" && state.received !== state.total);
}

/** The shortest time between two updates of the dialog's figures while bytes arrive. */
export const SHOW_EVERY_MS = 50;

// What a download that the user cancelled fails with.
const CANCELLED = "download cancelled";

export type DownloadFlow = ReturnType<typeof createDownloadFlow>;

/**
 * A download as the Instances view shows it, from "Create Instance" to its end: progress,
 * rate and time left, cancel, and retry of a failed one. Lives as long as the view; it hears
 * the core's progress events through one subscription, which ends with it.
 */
export function createDownloadFlow(launcher: LauncherStore, dialog: () => ProgressDialogHandle) {
  const [progress, setProgress] = createSignal<ProgressState>({ kind: "waiting" });
  // Ticks once a second while a download runs, so the speed line also falls when nothing arrives.
  const [clock, setClock] = createSignal(Date.now());
  // The download the dialog follows while it runs (none: nothing to cancel), and whether the
  // user asked to cancel its current attempt.
  const [current, setCurrent] = createSignal<Instance | undefined>();
  const [cancelling, setCancelling] = createSignal(false);
  const rate = new TransferRate();
  // Figures of the last attempt, which a retry goes on from.
  let lastProgress: ProgressState = { kind: "waiting" };
  // Answers that come after the view has gone change nothing: its dialog is gone with it.
  let alive = true;
  onCleanup(() => (alive = false));

  const ticker = setInterval(() => {
    if (progress().kind === "progress") setClock(Date.now());
  }, 1000);
  onCleanup(() => clearInterval(ticker));

  // A fast download sends tens of thousands of events a second, far more than the screen can
  // show. Each one is counted here at once (the figures a cancel or retry goes on from, and the
  // rate's samples), but the dialog takes only the newest of them, in a frame, and at most every
  // SHOW_EVERY_MS: figures that change sixty times a second cannot be read, and drawing them that
  // often cost the window a fifth of a core for as long as a download ran. The first packet and
  // the last (the change to "Extracting...") go in at once: a phase never waits.
  let shownAt = -Infinity;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined;
  const show = (state: ProgressState) => {
    shownAt = performance.now();
    setProgress(state);
  };
  const showNewest = () => {
    frame = undefined;
    if (progress().kind !== "failed" && lastProgress.kind === "progress") show(lastProgress);
  };
  const showNewestSoon = () => {
    if (frame !== undefined || timer !== undefined) return;
    const wait = shownAt + SHOW_EVERY_MS - performance.now();
    if (wait <= 0) {
      frame = requestAnimationFrame(showNewest);
      return;
    }
    timer = setTimeout(() => {
      timer = undefined;
      frame = requestAnimationFrame(showNewest);
    }, wait);
  };
  const dropPending = () => {
    if (timer !== undefined) clearTimeout(timer);
    if (frame !== undefined) cancelAnimationFrame(frame);
    timer = undefined;
    frame = undefined;
  };
  onCleanup(dropPending);

  onCleanup(
    onDownloadProgress((packet) => {
      if (progress().kind === "failed") return;
      // A retry that had to start over counts from 0 again.
      if (lastProgress.kind === "progress" && packet.packets < lastProgress.received) rate.start(Date.now(), packet.packets);
      rate.add(Date.now(), packet.packets);
      lastProgress = { kind: "progress", received: packet.packets, total: packet.totalSize };
      const shown = progress();
      if (shown.kind !== "progress" || isReceiving(shown) !== isReceiving(lastProgress)) {
        dropPending();
        show(lastProgress);
      } else {
        showNewestSoon();
      }
    }),
  );

  const canRetry = (instance: Instance): Promise<boolean> =>
    core.canRetryDownload(instance).then(
      (answer) => answer === true,
      (error: unknown) => {
        console.error("can_retry_download_command failed:", error);
        return false;
      },
    );

  // Waits for a download (or its retry) to end: success closes the dialog and stores the new
  // list; a failure shows the core's text, and "Retry" when the core holds the download for one.
  const follow = (instance: Instance, pending: Promise<unknown>) => {
    pending.then(
      () => {
        if (current() === instance) setCurrent(undefined);
        if (alive) dialog().close();
        launcher.saveSettings();
      },
      (error: unknown) => {
        // The store has already taken the instance back out of the list.
        if (current() === instance) setCurrent(undefined);
        if (!alive) return;
        const message = errorText(error);
        // A cancelled download is held like a broken one: what it has so far, and Retry.
        const failure: ProgressState =
          cancelling() && message === CANCELLED
            ? {
                kind: "failed",
                cancelled: true,
                heading: t("progress.cancelled"),
                message: lastProgress.kind === "progress" ? progressFigures(lastProgress.received, lastProgress.total) : "",
              }
            : { kind: "failed", message };
        setCancelling(false);
        dropPending();
        setProgress(failure);
        dialog().open();
        canRetry(instance).then((yes) => {
          if (!alive || progress() !== failure) return;
          const received = lastProgress.kind === "progress" ? lastProgress.received : 0;
          const hint = failure.kind === "failed" && !failure.cancelled ? downloadHint(message, received, yes) : undefined;
          setProgress({ ...failure, hint, onRetry: yes ? () => retry(instance) : undefined });
        });
      },
    );
  };

  const retry = (instance: Instance) => {
    const pending = launcher.retryInstance(instance);
    if (!pending) return;
    setCurrent(instance);
    setCancelling(false);
    setProgress(lastProgress);
    rate.start(Date.now(), lastProgress.kind === "progress" ? lastProgress.received : 0);
    dialog().open();
    follow(instance, pending);
  };

  return {
    progress,
    cancelling,
    /** Rate and time left, once two seconds of data exist; not while extracting. */
    speed(): string | undefined {
      const state = progress();
      if (state.kind !== "progress" || state.received >= state.total) return undefined;
      const perSecond = rate.rate(Math.max(clock(), Date.now()));
      return perSecond === undefined ? undefined : speedLine(perSecond, state.received, state.total);
    },
    /** Whether a download runs that Cancel could stop. */
    cancellable: () => current() !== undefined,

    /** Adds the instance and follows its download in the progress dialog. */
    create(name: string, version: number): void {
      dropPending();
      setProgress({ kind: "waiting" });
      lastProgress = { kind: "waiting" };
      rate.start(Date.now(), 0);
      dialog().open();
      setCancelling(false);
      const added = launcher.addInstance({ name, version, isFreeWeekend: true });
      if (!added) {
        setCurrent(undefined);
        // Nothing was downloaded: say that the instance was not made, not that a download failed.
        setProgress({ kind: "failed", heading: t("progress.notCreated"), message: t("progress.settingsNotLoaded") });
        return;
      }
      setCurrent(added.instance);
      follow(added.instance, added.done);
    },

    /**
     * Asks the core to stop the download while it still receives. If its extraction has begun
     * meanwhile the core says no, and the download simply goes on to its end.
     */
    cancel(): void {
      const instance = current();
      if (!instance || cancelling() || !isReceiving(progress())) return;
      setCancelling(true);
      core.cancelDownload(instance).then(
        (stopped) => {
          if (stopped !== true && current() === instance) setCancelling(false);
        },
        (error: unknown) => {
          console.error("cancel_download_command failed:", error);
          setCancelling(false);
        },
      );
    },
  };
}
