import { createSignal } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { useStores } from "../stores/context";
import NameField from "./NameField";

/** Opens the dialog for one instance, its name typed in and selected. */
export interface RenameDialogHandle {
  open(instance: Instance): void;
}

/** Another name for an instance, checked as the create dialog checks a new one. */
export default function RenameDialog(props: { ref: (handle: RenameDialogHandle) => void; onClose: () => void }) {
  const { launcher, games } = useStores();
  const [renaming, setRenaming] = createSignal<Instance | null>(null);
  const [problem, setProblem] = createSignal<string | null>(null);
  let dialog!: HTMLDialogElement;
  let input!: HTMLInputElement;

  props.ref({
    open(instance) {
      setRenaming(instance);
      setProblem(null);
      input.value = instance.name;
      openDialog(dialog, input);
      input.select();
    },
  });

  const rename = (event: Event) => {
    event.preventDefault();
    const instance = renaming();
    if (!instance) return;
    const from = instance.name;
    const name = input.value;
    const refusal = launcher.renameInstance(instance, name);
    setProblem(refusal);
    if (refusal) {
      input.focus();
      return;
    }
    games.followRename(from, name);
    dialog.close();
  };

  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id="instanceRenameDialog"
      class="create-dialog"
      labelledBy="instanceRenameHeading"
      closeOnOutsideClick
      onClose={() => {
        setRenaming(null);
        props.onClose();
      }}
    >
      <form class="dialog-form" onSubmit={rename} method="dialog">
        <h2 class="dialog-heading dialog-heading-large" id="instanceRenameHeading">
          {t("rename.heading")}
        </h2>
        <div class="dialog-column">
          <NameField
            ref={(element) => (input = element)}
            id="instanceRenameInput"
            errorId="instanceRenameError"
            label={t("rename.name")}
            problem={problem()}
          />
          <p class="dialog-note">{t("rename.note")}</p>
          <button type="submit" class="dialog-button" id="renameInstanceButton">
            {t("rename.submit")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
