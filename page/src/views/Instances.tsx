import { useSearchParams } from "@solidjs/router";
import { createEffect, createMemo, createSignal, For, onMount, Show } from "solid-js";
import { DocumentPlusIcon, PlusIcon, TrashIcon } from "../components/icons";
import type { Instance } from "../core/wire";
import { language, t } from "../i18n";
import { sizeText } from "../instances/careText";
import CreateInstanceDialog, { type CreateDialogHandle } from "../instances/CreateInstanceDialog";
import { createDeleteMode } from "../instances/deleteMode";
import { createDownloadFlow } from "../instances/downloadFlow";
import ImportDialog, { type ImportDialogHandle } from "../instances/ImportDialog";
import InstanceCard from "../instances/InstanceCard";
import InstanceFilter from "../instances/InstanceFilter";
import { orderInstances } from "../instances/instanceOrder";
import ProgressDialog, { type ProgressDialogHandle } from "../instances/ProgressDialog";
import { playedText } from "../lib/played";
import { useStores } from "../stores/context";

export default function Instances() {
  const { launcher, games, care, preferences } = useStores();
  const [search, setSearch] = createSignal("");
  const [searchParams] = useSearchParams();
  const deleteMode = createDeleteMode();
  let createDialog!: CreateDialogHandle;
  let progressDialog!: ProgressDialogHandle;
  let importDialog!: ImportDialogHandle;
  let grid!: HTMLDivElement;
  let deleteButton!: HTMLButtonElement;
  const download = createDownloadFlow(launcher, () => progressDialog);

  // The cards shown: those whose name holds the search, in the chosen order.
  const shown = createMemo(() =>
    orderInstances(launcher.instances(), search(), preferences.instanceSort(), games.playTime, language()),
  );
  // Sizes are counted by the core as the list is shown; each card shows its own once it arrives.
  // A folder being downloaded has no size worth showing yet: counting waits until it is done.
  createEffect(() => {
    if (!launcher.busy()) care.learn(launcher.instances());
  });

  const tooltip = (instance: Instance) => {
    const time = games.playTime(instance.name);
    const bytes = care.sizeOf(instance.path);
    const lines = [time ? playedText(time.totalSeconds) : "", bytes === undefined ? "" : t("instances.sizeOnDisk", { size: sizeText(bytes) })];
    return lines.filter((line) => line !== "").join("\n") || undefined;
  };

  const openCreateDialog = () => {
    deleteMode.set(false);
    createDialog.open();
  };

  onMount(() => {
    const query = searchParams.createInstance;
    if (typeof query === "string" ? query.length > 0 : Array.isArray(query) && query.length > 0) openCreateDialog();
  });

  const clickCard = (instance: Instance) => {
    if (!deleteMode.on()) {
      launcher.openInstance(instance);
      return;
    }
    const cards = () => [...grid.querySelectorAll<HTMLElement>(".instance-card")];
    const place = shown().indexOf(instance);
    const hadFocus = place >= 0 && cards()[place] === document.activeElement;
    launcher.deleteInstance(instance);
    // The focused card is gone: pass the focus on to the next card, else the previous one,
    // else the button that ends delete mode, so the keyboard keeps its place.
    if (hadFocus) {
      const left = cards();
      (left[place] ?? left[place - 1] ?? deleteButton).focus();
    }
  };

  return (
    <>
      <ProgressDialog
        ref={(handle) => (progressDialog = handle)}
        state={download.progress()}
        speed={download.speed()}
        onCancel={download.cancellable() ? download.cancel : undefined}
        cancelling={download.cancelling()}
      />
      <CreateInstanceDialog
        ref={(handle) => (createDialog = handle)}
        instances={launcher.instances}
        onCreate={(name, version) => {
          createDialog.close();
          download.create(name, version);
        }}
      />
      <ImportDialog ref={(handle) => (importDialog = handle)} />
      <div class="instances">
        <h1 class="instances-heading">{t("instances.heading")}</h1>
        <hr class="rule" />
        <InstanceFilter search={search()} onSearch={setSearch} sort={preferences.instanceSort()} onSort={preferences.setInstanceSort} />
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
            aria-pressed={deleteMode.on()}
            onClick={deleteMode.toggle}
          >
            <TrashIcon class="action-icon" />
            {` ${t("instances.delete")}`}
          </button>
          <button type="button" class="action-button" id="importInstanceOpenButton" onClick={() => importDialog.open()}>
            <DocumentPlusIcon class="action-icon" />
            {` ${t("instances.import")}`}
          </button>
        </div>
        <div ref={grid} class="instance-grid">
          <For each={shown()}>
            {(instance) => (
              <InstanceCard
                instance={instance}
                deleteMode={deleteMode.on()}
                onClick={clickCard}
                running={games.runningCount(instance.name)}
                tooltip={tooltip(instance)}
                onStop={games.stop}
              />
            )}
          </For>
        </div>
        <Show when={launcher.instances().length === 0}>
          <p class="instances-empty">{t("instances.empty")}</p>
        </Show>
        <Show when={launcher.instances().length > 0 && shown().length === 0}>
          <p class="instances-empty" id="instancesNoMatch">
            {t("instances.noMatch", { search: search().trim() })}
          </p>
        </Show>
        {/* Delete mode says what a click does, and has a way out besides Escape; below the cards,
            so that it never moves the card under the pointer nor comes between it and the keyboard. */}
        <Show when={deleteMode.on()}>
          <div class="delete-mode-bar" role="status">
            <p class="delete-mode-text">{t("instances.deleteModeHint")}</p>
            <button
              type="button"
              class="action-button delete-mode-done"
              id="deleteModeDoneButton"
              onClick={() => {
                deleteMode.set(false);
                deleteButton.focus();
              }}
            >
              {t("instances.deleteModeDone")}
            </button>
          </div>
        </Show>
      </div>
    </>
  );
}
