import { createSignal, For, onCleanup, Show, type JSX } from "solid-js";
import Dialog from "../components/Dialog";
import { InstanceMenuContext, type InstanceMenuHost } from "../components/instanceMenu";
import Menu, { type MenuAnchor, type MenuItem } from "../components/Menu";
import { invoke } from "../lib/bridge";
import { NAME_MAX_LENGTH } from "../lib/format";
import { useStores } from "../stores/context";
import type { Instance } from "../stores/settings";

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
  const { settingsStore, instanceStore } = useStores();
  const [menu, setMenu] = createSignal<OpenMenu | null>(null);
  const [renaming, setRenaming] = createSignal<Instance | null>(null);
  const [renameProblem, setRenameProblem] = createSignal<string | null>(null);
  const [deleting, setDeleting] = createSignal<Instance | null>(null);
  const [notices, setNotices] = createSignal<Notice[]>([]);
  let renameDialog!: HTMLDialogElement;
  let renameInput!: HTMLInputElement;
  let deleteDialog!: HTMLDialogElement;
  let deleteCancel!: HTMLButtonElement;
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
      notify(`Could not open the folder: ${failureText(error)}`),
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
    const problem = instanceStore.renameInstance(instance, renameInput.value);
    setRenameProblem(problem);
    if (problem) {
      renameInput.focus();
      return;
    }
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
    { id: "play", label: "Play", onSelect: () => instanceStore.openInstance(instance) },
    { id: "open-folder", label: "Open folder", onSelect: () => openFolder(instance) },
    { id: "rename", label: "Rename…", onSelect: () => startRename(instance) },
    { id: "delete", label: "Delete…", danger: true, onSelect: () => askDelete(instance) },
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
          <Menu
            id="instanceMenu"
            label={`Actions for ${open.instance.name}`}
            items={items(open.instance)}
            anchor={open.anchor}
            onClose={closeMenu}
          />
        )}
      </Show>
      <Dialog
        ref={(element) => (renameDialog = element)}
        id="instanceRenameDialog"
        class="create-dialog"
        closeOnOutsideClick
        onClose={() => {
          setRenaming(null);
          refocus();
        }}
      >
        <form class="dialog-form" onSubmit={rename} method="dialog">
          <h2 class="dialog-heading dialog-heading-large">Rename Instance</h2>
          <div class="dialog-column">
            <label class="dialog-label" for="instanceRenameInput">
              Name:
            </label>
            <input
              ref={renameInput}
              id="instanceRenameInput"
              class="text-input"
              classList={{ "input-error": renameProblem() !== null }}
              type="text"
              maxLength={NAME_MAX_LENGTH}
              autocomplete="off"
              spellcheck={false}
            />
            <p class="error-line" id="instanceRenameError" hidden={renameProblem() === null}>
              {renameProblem()}
            </p>
            <p class="dialog-note">The folder stays where it is.</p>
            <button type="submit" class="dialog-button" id="renameInstanceButton">
              Rename
            </button>
          </div>
        </form>
      </Dialog>
      <Dialog
        ref={(element) => (deleteDialog = element)}
        id="instanceDeleteDialog"
        class="create-dialog"
        closeOnOutsideClick
        onClose={() => {
          setDeleting(null);
          refocus();
        }}
      >
        <h2 class="dialog-heading dialog-heading-medium">Delete Instance?</h2>
        <div class="dialog-column">
          <p class="dialog-text">
            {`"${deleting()?.name ?? ""}" leaves the list, and this folder is deleted with everything in it:`}
          </p>
          <p class="dialog-path" id="instanceDeletePath">
            {deleting()?.path ?? ""}
          </p>
          <p class="dialog-note">You can undo this for 8 seconds.</p>
          <div class="dialog-buttons">
            <button type="button" ref={deleteCancel} class="dialog-button" onClick={() => deleteDialog.close()}>
              Cancel
            </button>
            <button type="button" class="dialog-button dialog-button-danger" id="confirmDeleteButton" onClick={confirmDelete}>
              Delete
            </button>
          </div>
        </div>
      </Dialog>
      <div class="notices" role="status" aria-live="polite">
        <For each={instanceStore.pendingDeletions()}>
          {(pending) => (
            <div class="notice notice-deleted">
              <span class="notice-text">{`Deleted ${pending.instance.name}`}</span>
              <button type="button" class="notice-action" onClick={() => instanceStore.undoDelete(pending.id)}>
                Undo
              </button>
            </div>
          )}
        </For>
        <For each={notices()}>
          {(notice) => (
            <div class="notice notice-failure">
              <span class="notice-text">{notice.text}</span>
              <button
                type="button"
                class="notice-action"
                aria-label="Dismiss"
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
