import { createSignal } from "solid-js";
import Dialog from "../components/Dialog";
import { t } from "../i18n";
import { instanceNameProblem, NAME_MAX_LENGTH } from "../lib/format";
import type { Instance } from "../stores/settings";

export const CREATE_VERSIONS: readonly { value: number; label: () => string }[] = [
  { value: 38, label: () => t("version.recommended", { version: "38" }) },
  { value: 99, label: () => t("version.noCustomMaps", { version: "38" }) },
  { value: 37, label: () => "37" },
  { value: 36, label: () => "36" },
  { value: 34, label: () => "34" },
  { value: 25, label: () => "25" },
];

/**
 * Opens the create dialog as it was first built: an empty name, the first
 * version, no error line, and typing goes straight into the name field.
 */
export function showCreateDialog(dialog: HTMLDialogElement): void {
  if (dialog.open) return;
  dialog.querySelector("form")?.reset();
  dialog.showModal();
  dialog.querySelector<HTMLInputElement>("#instanceNameInput")?.focus();
}

export default function CreateInstanceDialog(props: {
  ref: (element: HTMLDialogElement) => void;
  instances: () => Instance[];
  onCreate: (name: string, version: number) => void;
}) {
  let nameInput!: HTMLInputElement;
  let versionSelect!: HTMLSelectElement;
  const [problem, setProblem] = createSignal<string | null>(null);

  const create = (event: Event) => {
    event.preventDefault();
    // The name is taken exactly as typed: spaces are part of it.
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
      ref={props.ref}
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
          <label class="dialog-label" for="instanceNameInput">
            {t("create.name")}
          </label>
          <input
            ref={nameInput}
            id="instanceNameInput"
            class="text-input"
            classList={{ "input-error": problem() !== null }}
            aria-invalid={problem() !== null}
            aria-describedby={problem() !== null ? "instanceNameError" : undefined}
            type="text"
            maxLength={NAME_MAX_LENGTH}
            autocomplete="off"
            spellcheck={false}
          />
          <p class="error-line" id="instanceNameError" role="alert" hidden={problem() === null}>
            {problem() ?? t("name.exists")}
          </p>
          <label class="dialog-label" for="instanceVersionDropdown">
            {t("create.version")}
          </label>
          <select ref={versionSelect} id="instanceVersionDropdown" class="version-list version-list-mantle">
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
