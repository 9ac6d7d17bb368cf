import { createSignal } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { instanceNameProblem } from "../lib/format";
import NameField from "./NameField";

export const CREATE_VERSIONS: readonly { value: number; label: () => string }[] = [
  { value: 38, label: () => t("version.recommended", { version: "38" }) },
  { value: 99, label: () => t("version.noCustomMaps", { version: "38" }) },
  { value: 37, label: () => "37" },
  { value: 36, label: () => "36" },
  { value: 34, label: () => "34" },
  { value: 25, label: () => "25" },
];

/**
 * Opens the dialog as it was first built: an empty name, the first version, no error line,
 * and typing goes straight into the name field. Nothing happens while it is open.
 */
export interface CreateDialogHandle {
  open(): void;
  close(): void;
}

export default function CreateInstanceDialog(props: {
  ref: (handle: CreateDialogHandle) => void;
  instances: () => readonly Instance[];
  onCreate: (name: string, version: number) => void;
}) {
  let dialog!: HTMLDialogElement;
  let nameInput!: HTMLInputElement;
  let versionSelect!: HTMLSelectElement;
  const [problem, setProblem] = createSignal<string | null>(null);

  props.ref({
    open() {
      if (dialog.open) return;
      dialog.querySelector("form")?.reset();
      openDialog(dialog, nameInput);
    },
    close: () => dialog.close(),
  });

  const create = (event: Event) => {
    event.preventDefault();
    const name = nameInput.value;
    const version = parseInt(versionSelect.value, 10);
    const refusal = instanceNameProblem(name, props.instances());
    setProblem(refusal);
    if (refusal) {
      nameInput.focus();
      return;
    }
    props.onCreate(name, version);
  };

  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id="instanceCreationDialog"
      class="create-dialog"
      labelledBy="instanceCreationHeading"
      closeOnOutsideClick
    >
      <form class="dialog-form" onSubmit={create} onReset={() => setProblem(null)} method="dialog">
        <h2 class="dialog-heading dialog-heading-large" id="instanceCreationHeading">
          {t("create.heading")}
        </h2>
        <div class="dialog-column">
          <NameField
            ref={(input) => (nameInput = input)}
            id="instanceNameInput"
            errorId="instanceNameError"
            label={t("create.name")}
            problem={problem()}
            idleText={t("name.exists")}
          />
          <label class="dialog-label" for="instanceVersionDropdown">
            {t("create.version")}
          </label>
          <select ref={versionSelect} id="instanceVersionDropdown" class="choice-list choice-list-mantle">
            {CREATE_VERSIONS.map((option) => (
              <option value={option.value}>{option.label()}</option>
            ))}
          </select>
          <p class="dialog-note">{t("create.note")}</p>
          <button type="submit" class="dialog-button" id="createInstanceButton">
            {t("create.submit")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
