import { createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import Dialog from "../components/Dialog";
import { InstanceMenuContext, type InstanceMenuHost } from "../components/instanceMenu";
import Menu, { type MenuAnchor, type MenuItem } from "../components/Menu";
import { invoke } from "../lib/bridge";
import { NAME_MAX_LENGTH } from "../lib/format";
import { t } from "../i18n";
import { DELETE_DELAY_MS } from "../stores/instances";
import { useStores } from "../stores/context";
import type { Instance } from "../stores/settings";
import LaunchOptionsDialog, { type LaunchOptionsDialogHandle } from "./LaunchOptionsDialog";

interface OpenMenu {
  instance: Instance;
  anchor: MenuAnchor;
  opener: HTMLElement;
}

interface Notice {
  id: number;
  text: string;
}

const NOTICE_MS = 8000;

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/**
 * The actions on one instance, for every card of the page: the menu, the dialogs
 * it opens, and the notices at the foot of the window (a deletion's Undo, a
 * folder that could not be shown).
 */
export default function InstanceActions(props: { children: JSX.Element }) {
  const { settingsStore, instanceStore, gameStore } = useStores();
  const [menu, setMenu] = createSignal<OpenMenu | null>(null);
  const [renaming, setRenaming] = createSignal<Instance | null>(null);
  const [renameProblem, setRenameProblem] = createSignal<string | null>(null);
  const [deleting, setDeleting] = createSignal<Instance | null>(null);
  const [notices, setNotices] = createSignal<Notice[]>([]);
  let renameDialog!: HTMLDialogElement;
  let renameInput!: HTMLInputElement;
  let deleteDialog!: HTMLDialogElement;
  let deleteCancel!: HTMLButtonElement;
  let launchOptions!: LaunchOptionsDialogHandle;
  // Where the focus goes back to when a dialog opened from the menu closes.
  let returnFocus: HTMLElement | undefined;
  let noticeCount = 0;
  const noticeTimers = new Set<ReturnType<typeof setTimeout>>();
  onCleanup(() => noticeTimers.forEach(clearTimeout));

  const notify = (text: string) => {
    const notice = { id: ++noticeCount, text };
    setNotices((list) => [...list, notice]);
    const timer = setTimeout(() => {
      noticeTimers.delete(timer);
      setNotices((list) => list.filter((entry) => entry !== notice));
    }, NOTICE_MS);
    noticeTimers.add(timer);
  };

  const refocus = () => {
    const target = returnFocus;
    returnFocus = undefined;
    if (target?.isConnected) target.focus();
  };

  const openFolder = (instance: Instance) => {
    invoke("open_path_command", { path: instance.path ?? "" }).catch((error: unknown) =>
      notify(t("openFolder.failed", { error: failureText(error) })),
    );
  };

  const startRename = (instance: Instance) => {
    setRenaming(instance);
    setRenameProblem(null);
    renameInput.value = instance.name;
    renameDialog.showModal();
    renameInput.focus();
    renameInput.select();
  };

  const rename = (event: Event) => {
    event.preventDefault();
    const instance = renaming();
    if (!instance) return;
    // Taken exactly as typed, as the create dialog does.
    const name = renameInput.value;
    const problem = instanceStore.renameInstance(instance, name);
    setRenameProblem(problem);
    if (problem) {
      renameInput.focus();
      return;
    }
    gameStore.followRename(instance.name, name);
    renameDialog.close();
  };

  const askDelete = (instance: Instance) => {
    setDeleting(instance);
    deleteDialog.showModal();
    deleteCancel.focus();
  };

  const confirmDelete = () => {
    const instance = deleting();
    deleteDialog.close();
    if (!instance) return;
    instanceStore.deleteInstance(instance);
    settingsStore.saveSettings();
  };

  // The items in the menu's order. Items that act on a running game go beside Play.
  const items = (instance: Instance): MenuItem[] => [
    { id: "play", label: t("menu.play"), onSelect: () => instanceStore.openInstance(instance) },
    ...(gameStore.runningCount(instance.name) > 0
      ? [{ id: "stop", label: t("games.stop"), onSelect: () => gameStore.stop(instance) }]
      : []),
    { id: "open-folder", label: t("menu.openFolder"), onSelect: () => openFolder(instance) },
    { id: "rename", label: t("menu.rename"), onSelect: () => startRename(instance) },
    { id: "launch-options", label: t("menu.launchOptions"), onSelect: () => launchOptions.open(instance) },
    { id: "show-log", label: t("games.showLog"), onSelect: () => gameStore.showLog(instance) },
    { id: "delete", label: t("menu.delete"), danger: true, onSelect: () => askDelete(instance) },
  ];

  const host: InstanceMenuHost = {
    open(instance, anchor, opener) {
      setMenu({ instance, anchor, opener });
    },
  };

  const closeMenu = (reason: "select" | "escape" | "outside" | "tab") => {
    const open = menu();
    setMenu(null);
    if (!open) return;
    if (reason === "select") returnFocus = open.opener;
    // A press outside puts the focus where it pressed; otherwise it goes back to the card.
    else if (reason !== "outside" && open.opener.isConnected) open.opener.focus();
  };

  return (
    <InstanceMenuContext.Provider value={host}>
      {props.children}
      <Show when={menu()} keyed>
        {(open) => (
          // Inside the view's main landmark, where the card it belongs to is; it is placed
          // over the page by its own fixed position.
          <Portal mount={document.querySelector("main") ?? document.body}>
            <Menu
              id="instanceMenu"
              label={t("menu.label", { name: open.instance.name })}
              items={items(open.instance)}
              anchor={open.anchor}
              onClose={closeMenu}
            />
          </Portal>
        )}
      </Show>
      <Dialog
        ref={(element) => (renameDialog = element)}
        id="instanceRenameDialog"
        class="create-dialog"
        labelledBy="instanceRenameHeading"
        closeOnOutsideClick
        onClose={() => {
          setRenaming(null);
          refocus();
        }}
      >
        <form class="dialog-form" onSubmit={rename} method="dialog">
          <h2 class="dialog-heading dialog-heading-large" id="instanceRenameHeading">
            {t("rename.heading")}
          </h2>
          <div class="dialog-column">
            <label class="dialog-label" for="instanceRenameInput">
              {t("rename.name")}
            </label>
            <input
              ref={renameInput}
              id="instanceRenameInput"
              class="text-input"
              classList={{ "input-error": renameProblem() !== null }}
              aria-invalid={renameProblem() !== null}
              aria-describedby={renameProblem() !== null ? "instanceRenameError" : undefined}
              type="text"
              maxLength={NAME_MAX_LENGTH}
              autocomplete="off"
              spellcheck={false}
            />
            <p class="error-line" id="instanceRenameError" role="alert" hidden={renameProblem() === null}>
              {renameProblem()}
            </p>
            <p class="dialog-note">{t("rename.note")}</p>
            <button type="submit" class="dialog-button" id="renameInstanceButton">
              {t("rename.submit")}
            </button>
          </div>
        </form>
      </Dialog>
      <LaunchOptionsDialog ref={(handle) => (launchOptions = handle)} onClose={refocus} />
      <Dialog
        ref={(element) => (deleteDialog = element)}
        id="instanceDeleteDialog"
        class="create-dialog"
        labelledBy="instanceDeleteHeading"
        closeOnOutsideClick
        onClose={() => {
          setDeleting(null);
          refocus();
        }}
      >
        <h2 class="dialog-heading dialog-heading-medium" id="instanceDeleteHeading">
          {t("deleteAsk.heading")}
        </h2>
        <div class="dialog-column">
          <p class="dialog-text">
            {t("deleteAsk.text", { name: deleting()?.name ?? "" })}
          </p>
          <p class="dialog-path" id="instanceDeletePath">
            {deleting()?.path ?? ""}
          </p>
          <p class="dialog-note">{t("deleteAsk.undoNote", { seconds: DELETE_DELAY_MS / 1000 })}</p>
          <div class="dialog-buttons">
            <button type="button" ref={deleteCancel} class="dialog-button" onClick={() => deleteDialog.close()}>
              {t("deleteAsk.cancel")}
            </button>
            <button type="button" class="dialog-button dialog-button-danger" id="confirmDeleteButton" onClick={confirmDelete}>
              {t("deleteAsk.confirm")}
            </button>
          </div>
        </div>
      </Dialog>
      <div class="snackbars" role="status" aria-live="polite">
        <For each={instanceStore.pendingDeletions()}>
          {(pending) => (
            <div class="snackbar snackbar-deleted">
              <span class="snackbar-text">{t("deleted.text", { name: pending.instance.name })}</span>
              <button type="button" class="snackbar-action" onClick={() => instanceStore.undoDelete(pending.id)}>
                {t("deleted.undo")}
              </button>
            </div>
          )}
        </For>
        <For each={notices()}>
          {(notice) => (
            <div class="snackbar snackbar-failure">
              <span class="snackbar-text">{notice.text}</span>
              <button
                type="button"
                class="snackbar-action"
                aria-label={t("snackbar.dismiss")}
                onClick={() => setNotices((list) => list.filter((entry) => entry !== notice))}
              >
                ×
              </button>
            </div>
          )}
        </For>
      </div>
    </InstanceMenuContext.Provider>
  );
}
