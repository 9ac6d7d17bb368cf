import { createSignal, Show, untrack, type JSX } from "solid-js";
import { Portal } from "solid-js/web";
import Menu, { type MenuAnchor, type MenuItem } from "../components/Menu";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { useStores } from "../stores/context";
import DeleteQuestion, { type DeleteQuestionHandle } from "./DeleteQuestion";
import { sizeText } from "./careText";
import { InstanceMenuContext, type InstanceMenuHost } from "./instanceMenu";
import LaunchOptionsDialog, { type LaunchOptionsDialogHandle } from "./LaunchOptionsDialog";
import RenameDialog, { type RenameDialogHandle } from "./RenameDialog";
import VerifyDialog, { type VerifyDialogHandle } from "./VerifyDialog";
import { createVerifyFlow } from "./verifyFlow";

interface OpenMenu {
  instance: Instance;
  anchor: MenuAnchor;
  opener: HTMLElement;
}

/**
 * The actions on one instance, for every card of the page: the menu, and the dialogs it opens.
 * It stays across views, so a dialog opened from Home survives a change of view.
 */
export default function InstanceActions(props: { children: JSX.Element }) {
  const { launcher, games, folders, care, shortcuts } = useStores();
  const [menu, setMenu] = createSignal<OpenMenu | null>(null);
  let rename!: RenameDialogHandle;
  let launchOptions!: LaunchOptionsDialogHandle;
  let deleteQuestion!: DeleteQuestionHandle;
  let verifyDialog!: VerifyDialogHandle;
  // A repair changes what the folder holds: its size is counted again.
  const verifyFlow = createVerifyFlow((instance) => care.measure(instance));
  // Where the focus goes back to when a dialog opened from the menu closes.
  let returnFocus: HTMLElement | undefined;

  const refocus = () => {
    const target = returnFocus;
    returnFocus = undefined;
    if (target?.isConnected) target.focus();
  };

  // The items in the menu's order. Items that act on a running game go beside Play.
  const items = (instance: Instance): MenuItem[] => [
    { id: "play", label: t("menu.play"), onSelect: () => launcher.openInstance(instance) },
    ...(games.runningCount(instance.name) > 0
      ? [{ id: "stop", label: t("games.stop"), onSelect: () => games.stop(instance) }]
      : []),
    { id: "open-folder", label: t("menu.openFolder"), onSelect: () => folders.open(instance.path ?? "") },
    { id: "rename", label: t("menu.rename"), onSelect: () => rename.open(instance) },
    { id: "launch-options", label: t("menu.launchOptions"), onSelect: () => launchOptions.open(instance) },
    shortcutItem(instance),
    { id: "show-log", label: t("games.showLog"), onSelect: () => games.showLog(instance) },
    verifyItem(instance),
    // The size is read once as the menu opens: a menu rebuilt under the focus would lose it.
    { id: "size", label: sizeLabel(untrack(() => care.sizeOf(instance.path))), disabled: true, onSelect: () => {} },
    { id: "remove", label: t("menu.removeFromList"), onSelect: () => launcher.removeFromList(instance) },
    { id: "delete", label: t("menu.delete"), danger: true, onSelect: () => deleteQuestion.open(instance) },
  ];

  const sizeLabel = (bytes: number | undefined) =>
    bytes === undefined ? t("menu.sizeCounting") : t("menu.size", { size: sizeText(bytes) });

  // Verify is offered where the core keeps a record of the installed files; elsewhere the
  // item stays, disabled, and says why.
  const verifyItem = (instance: Instance): MenuItem => {
    const status = untrack(() => care.statusOf(instance.path));
    if (status && !status.verifiable) {
      const label = status.reason === "damaged_manifest" ? t("menu.verifyDamagedRecord") : t("menu.verifyNoRecord");
      return { id: "verify", label, disabled: true, onSelect: () => {} };
    }
    return { id: "verify", label: t("menu.verify"), onSelect: () => verifyDialog.open(instance) };
  };

  // Its text follows the core's answer, which comes after the menu has opened; the item stays
  // the same object meanwhile, so the focus stays where it is. Until then it offers to create
  // one, which would only write the same entry again.
  const shortcutItem = (instance: Instance): MenuItem => ({
    id: "shortcut",
    get label() {
      return shortcuts.has(instance) ? t("play.removeShortcut") : t("play.createShortcut");
    },
    onSelect: () => (shortcuts.has(instance) ? shortcuts.remove(instance) : shortcuts.create(instance)),
  });

  const host: InstanceMenuHost = {
    open(instance, anchor, opener) {
      // Counted again on each opening, as the folder may have changed; the menu does not wait.
      care.measure(instance);
      care.checkStatus(instance);
      shortcuts.refresh(instance);
      setMenu({ instance, anchor, opener });
    },
    isOpenFor: (path) => path !== undefined && menu()?.instance.path === path,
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
      <RenameDialog ref={(handle) => (rename = handle)} onClose={refocus} />
      <LaunchOptionsDialog ref={(handle) => (launchOptions = handle)} onClose={refocus} />
      <DeleteQuestion ref={(handle) => (deleteQuestion = handle)} onClose={refocus} />
      <VerifyDialog ref={(handle) => (verifyDialog = handle)} flow={verifyFlow} onClose={refocus} />
    </InstanceMenuContext.Provider>
  );
}
