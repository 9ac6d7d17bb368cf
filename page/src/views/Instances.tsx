import { useSearchParams } from "@solidjs/router";
import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import InstanceCard from "../components/InstanceCard";
import { DocumentPlusIcon, PlusIcon, TrashIcon } from "../components/icons";
import { t } from "../i18n";
import { invoke, listen, type DownloadPacket } from "../lib/bridge";
import { importedName, progressFigures, speedLine } from "../lib/format";
import { playedText } from "../lib/played";
import { TransferRate } from "../lib/speed";
import { useStores } from "../stores/context";
import { instanceToWire, type Instance } from "../stores/settings";
import CreateInstanceDialog, { showCreateDialog } from "./CreateInstanceDialog";
import ImportDialog, { type ImportRefusal } from "./ImportDialog";
import ProgressDialog, { isReceiving, type ProgressState } from "./ProgressDialog";

// What a download that the user cancelled fails with.
const CANCELLED = "download cancelled";

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export default function Instances() {
  const { settingsStore, instanceStore, gameStore } = useStores();
  const playedTooltip = (name: string) => {
    const time = gameStore.playTime(name);
    return time ? playedText(time.totalSeconds) : undefined;
  };
  const [searchParams] = useSearchParams();
  const instances = instanceStore.instances;
  const [deleteMode, setDeleteMode] = createSignal(false);
  const [progress, setProgress] = createSignal<ProgressState>({ kind: "waiting" });
  // Ticks once a second while a download runs, so the speed line also falls when nothing arrives.
  const [clock, setClock] = createSignal(Date.now());
  const rate = new TransferRate();
  // Figures of the last attempt, which a retry goes on from.
  let lastProgress: ProgressState = { kind: "waiting" };
  // The download the dialog follows while it runs (none: nothing to cancel), and whether the
  // user asked to cancel its current attempt.
  const [current, setCurrent] = createSignal<Instance | undefined>();
  const [cancelling, setCancelling] = createSignal(false);
  let createDialog!: HTMLDialogElement;
  let progressDialog!: HTMLDialogElement;
  let importDialog!: HTMLDialogElement;
  let grid!: HTMLDivElement;
  let deleteButton!: HTMLButtonElement;
  let alive = true;

  onCleanup(() => (alive = false));

  // Escape leaves delete mode, as its button does. With a dialog open, Escape is that
  // dialog's: it closes the dialog and nothing else.
  const leaveDeleteMode = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || event.defaultPrevented || !deleteMode()) return;
    if (document.querySelector("dialog[open]")) return;
    setDeleteMode(false);
  };
  document.addEventListener("keydown", leaveDeleteMode);
  onCleanup(() => document.removeEventListener("keydown", leaveDeleteMode));
  const ticker = setInterval(() => {
    if (progress().kind === "progress") setClock(Date.now());
  }, 1000);
  onCleanup(() => clearInterval(ticker));

  // Rate and time left, once two seconds of data exist; not while extracting.
  const speed = (): string | undefined => {
    const state = progress();
    if (state.kind !== "progress" || state.received >= state.total) return undefined;
    const perSecond = rate.rate(Math.max(clock(), Date.now()));
    return perSecond === undefined ? undefined : speedLine(perSecond, state.received, state.total);
  };

  // Progress events: one subscription per visit, for the life of the page.
  // A handler of a view that is gone ignores them.
  listen<DownloadPacket>("download_progress", (packet) => {
    if (!alive) return;
    if (progress().kind === "failed") return;
    // A retry that had to start over counts from 0 again.
    if (lastProgress.kind === "progress" && packet.packets < lastProgress.received) rate.start(Date.now(), packet.packets);
    rate.add(Date.now(), packet.packets);
    lastProgress = { kind: "progress", received: packet.packets, total: packet.totalSize };
    setProgress(lastProgress);
  }).catch((error: unknown) => console.error("plugin:event|listen failed:", error));

  const openCreateDialog = () => {
    setDeleteMode(false);
    showCreateDialog(createDialog);
  };

  onMount(() => {
    const query = searchParams.createInstance;
    if (typeof query === "string" ? query.length > 0 : Array.isArray(query) && query.length > 0) openCreateDialog();
  });

  // Waits for a download (or its retry) to end: success closes the dialog and
  // stores the new list; a failure shows the core's text, and "Retry" when the core
  // holds the download for one.
  const follow = (instance: Instance, pending: Promise<unknown>) => {
    pending.then(
      () => {
        if (current() === instance) setCurrent(undefined);
        progressDialog.close();
        settingsStore.saveSettings();
      },
      (error: unknown) => {
        // The user has left the view: its dialog is gone, and the store has
        // already taken the instance back out of the list.
        if (current() === instance) setCurrent(undefined);
        if (!alive) return;
        const message = failureText(error);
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
        setProgress(failure);
        if (!progressDialog.open) progressDialog.showModal();
        instanceStore.canRetry(instance).then((canRetry) => {
          if (canRetry && alive && progress() === failure) setProgress({ ...failure, onRetry: () => retry(instance) });
        });
      },
    );
  };

  // Asks the core to stop the download while it still receives. If its extraction has begun
  // meanwhile the core says no, and the download simply goes on to its end.
  const cancel = () => {
    const instance = current();
    if (!instance || cancelling() || !isReceiving(progress())) return;
    setCancelling(true);
    invoke<boolean>("cancel_download_command", { instance: instanceToWire(instance) }).then(
      (stopped) => {
        if (stopped !== true && current() === instance) setCancelling(false);
      },
      (error: unknown) => {
        console.error("cancel_download_command failed:", error);
        setCancelling(false);
      },
    );
  };

  const retry = (instance: Instance) => {
    const pending = instanceStore.retryInstance(instance);
    if (!pending) return;
    setCurrent(instance);
    setCancelling(false);
    setProgress(lastProgress);
    rate.start(Date.now(), lastProgress.kind === "progress" ? lastProgress.received : 0);
    if (!progressDialog.open) progressDialog.showModal();
    follow(instance, pending);
  };

  const create = (name: string, version: number) => {
    createDialog.close();
    setProgress({ kind: "waiting" });
    lastProgress = { kind: "waiting" };
    rate.start(Date.now(), 0);
    progressDialog.showModal();
    const instance: Instance = { name, version, isFreeWeekend: true };
    setCurrent(instance);
    setCancelling(false);
    const pending = instanceStore.addInstance(instance);
    if (!pending) {
      setCurrent(undefined);
      // Nothing was downloaded: say that the instance was not made, not that a download failed.
      setProgress({ kind: "failed", heading: t("progress.notCreated"), message: t("progress.settingsNotLoaded") });
      return;
    }
    follow(instance, pending);
  };

  const importFolder = async (path: string, version: number, isFreeWeekend: boolean): Promise<ImportRefusal> => {
    const name = importedName(path);
    // The page finds instances by name, so a second one of the same name is refused.
    if (path.length > 0 && instances().some((instance) => instance.name === name)) return "duplicate";
    try {
      await invoke("is_instance_command", { path });
    } catch {
      return "invalid-path";
    }
    if (name.length === 0) return "invalid-path";
    instanceStore.importInstance({ name, path, version, isFreeWeekend });
    return null;
  };

  const clickCard = (instance: Instance) => {
    if (deleteMode()) {
      const cards = () => [...grid.querySelectorAll<HTMLElement>(".instance-card")];
      const place = instances().indexOf(instance);
      const hadFocus = place >= 0 && cards()[place] === document.activeElement;
      instanceStore.deleteInstance(instance);
      settingsStore.saveSettings();
      // The focused card is gone: pass the focus on to the next card, else the previous
      // one, else the button that ends delete mode, so the keyboard keeps its place.
      if (hadFocus) {
        const left = cards();
        (left[place] ?? left[place - 1] ?? deleteButton).focus();
      }
    } else {
      instanceStore.openInstance(instance);
    }
  };

  return (
    <>
      <ProgressDialog
        ref={(element) => (progressDialog = element)}
        state={progress()}
        speed={speed()}
        onDismiss={() => progressDialog.close()}
        onCancel={current() ? cancel : undefined}
        cancelling={cancelling()}
      />
      <CreateInstanceDialog ref={(element) => (createDialog = element)} instances={instances} onCreate={create} />
      <ImportDialog ref={(element) => (importDialog = element)} onImport={importFolder} />
      <div class="instances">
        <h1 class="instances-heading">{t("instances.heading")}</h1>
        <hr class="rule" />
        <div class="instances-actions">
          <button type="button" class="action-button" id="addInstanceButton" onClick={openCreateDialog}>
            <PlusIcon class="action-icon action-icon-square" />
            {` ${t("instances.add")}`}
          </button>
          <button
            type="button"
            ref={deleteButton}
            class="action-button"
            id="deleteInstanceButton"
            aria-pressed={deleteMode()}
            onClick={() => setDeleteMode(!deleteMode())}
          >
            <TrashIcon class="action-icon" />
            {` ${t("instances.delete")}`}
          </button>
          <button
            type="button"
            class="action-button"
            id="importInstanceOpenButton"
            onClick={() => importDialog.open || importDialog.showModal()}
          >
            <DocumentPlusIcon class="action-icon" />
            {` ${t("instances.import")}`}
          </button>
        </div>
        <div ref={grid} class="instance-grid">
          <For each={instances().slice()}>
            {(instance) => (
              <InstanceCard
                instance={instance}
                deleteMode={deleteMode()}
                onClick={clickCard}
                running={gameStore.runningCount(instance.name)}
                tooltip={playedTooltip(instance.name)}
                onStop={(stopped) => gameStore.stop(stopped)}
              />
            )}
          </For>
        </div>
        <Show when={instances().length === 0}>
          <p class="instances-empty">{t("instances.empty")}</p>
        </Show>
      </div>
    </>
  );
}
