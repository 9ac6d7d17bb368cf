import { createSignal } from "solid-js";
import Dialog from "../components/Dialog";
import { t, type MessageKey } from "../i18n";
import { invoke } from "../lib/bridge";
import type { Instance } from "../stores/settings";

/** The options of one instance as typed: the core splits and checks them. */
export interface LaunchOptions {
  arguments: string;
  environment: string;
  wrapper: string;
}

/** Why the core refused options (save_launch_options_command answers it instead of null). */
export interface LaunchOptionsRefusal {
  field: "arguments" | "environment" | "wrapper";
  problem: "unclosed-single-quote" | "unclosed-double-quote" | "trailing-backslash" | "nul-character" | "missing-equals" | "bad-name";
  line: number;
  position: number;
  name: string;
}

// A command name reads the same in every language.
const WRAPPER_EXAMPLE = "gamemoderun";

const FIELD_LABELS: Record<LaunchOptionsRefusal["field"], MessageKey> = {
  arguments: "launchOptions.fieldArguments",
  environment: "launchOptions.fieldEnvironment",
  wrapper: "launchOptions.fieldWrapper",
};

/** The refusal in words, naming the field and the place. */
export function refusalText(refusal: LaunchOptionsRefusal): string {
  const field = t(FIELD_LABELS[refusal.field]);
  const where = refusal.line > 0 ? t("launchOptions.fieldLine", { field, line: refusal.line }) : field;
  const position = refusal.position;
  switch (refusal.problem) {
    case "unclosed-single-quote":
      return t("refusal.singleQuote", { where, position });
    case "unclosed-double-quote":
      return t("refusal.doubleQuote", { where, position });
    case "trailing-backslash":
      return t("refusal.backslash", { where, position });
    case "nul-character":
      return t("refusal.nul", { where });
    case "missing-equals":
      return t("refusal.missingEquals", { where });
    case "bad-name":
      return t("refusal.badName", { where, name: refusal.name });
  }
}

function failureText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** Loads the instance's options into the dialog and opens it. */
export interface LaunchOptionsDialogHandle {
  open(instance: Instance): void;
}

export default function LaunchOptionsDialog(props: {
  ref: (handle: LaunchOptionsDialogHandle) => void;
  onClose: () => void;
}) {
  let dialog!: HTMLDialogElement;
  let argumentsInput!: HTMLInputElement;
  let environmentInput!: HTMLTextAreaElement;
  let wrapperInput!: HTMLInputElement;
  const [instance, setInstance] = createSignal<Instance | null>(null);
  const [problem, setProblem] = createSignal<string | null>(null);
  const [failedField, setFailedField] = createSignal<string | null>(null);
  const [loading, setLoading] = createSignal(false);
  // Answers for an instance the dialog no longer shows are dropped.
  let generation = 0;

  const fill = (options: LaunchOptions) => {
    argumentsInput.value = options.arguments;
    environmentInput.value = options.environment;
    wrapperInput.value = options.wrapper;
  };

  props.ref({
    open(target: Instance) {
      const current = ++generation;
      setInstance(target);
      setProblem(null);
      setFailedField(null);
      fill({ arguments: "", environment: "", wrapper: "" });
      setLoading(true);
      if (!dialog.open) dialog.showModal();
      invoke<LaunchOptions>("get_launch_options_command", { path: target.path ?? "" }).then(
        (options) => {
          if (current !== generation) return;
          fill(options);
          setLoading(false);
          argumentsInput.focus();
        },
        (error: unknown) => {
          if (current !== generation) return;
          setLoading(false);
          setProblem(t("launchOptions.readFailed", { error: failureText(error) }));
        },
      );
    },
  });

  const save = async (event: Event) => {
    event.preventDefault();
    const target = instance();
    if (!target || loading()) return;
    const current = generation;
    const options: LaunchOptions = {
      arguments: argumentsInput.value,
      environment: environmentInput.value,
      wrapper: wrapperInput.value,
    };
    try {
      const refusal = await invoke<LaunchOptionsRefusal | null>("save_launch_options_command", {
        path: target.path ?? "",
        options,
      });
      if (current !== generation) return;
      if (refusal) {
        setProblem(refusalText(refusal));
        setFailedField(refusal.field);
        ({ arguments: argumentsInput, environment: environmentInput, wrapper: wrapperInput })[refusal.field].focus();
        return;
      }
      dialog.close();
    } catch (error) {
      if (current !== generation) return;
      setFailedField(null);
      setProblem(t("launchOptions.saveFailed", { error: failureText(error) }));
    }
  };

  return (
    <Dialog
      ref={(element) => (dialog = element)}
      id="launchOptionsDialog"
      class="launch-options-dialog"
      labelledBy="launchOptionsHeading"
      closeOnOutsideClick
      onClose={() => {
        generation++;
        setInstance(null);
        props.onClose();
      }}
    >
      <form class="dialog-form" onSubmit={save} method="dialog">
        <h2 class="dialog-heading dialog-heading-medium" id="launchOptionsHeading">
          {t("launchOptions.heading")}
        </h2>
        <p class="dialog-subheading">{instance()?.name ?? ""}</p>
        <div class="dialog-column">
          <label class="dialog-label" for="launchArgumentsInput">
            {t("launchOptions.arguments")}
          </label>
          <input
            ref={argumentsInput}
            id="launchArgumentsInput"
            class="text-input"
            classList={{ "input-error": failedField() === "arguments" }}
            type="text"
            autocomplete="off"
            spellcheck={false}
            disabled={loading()}
          />
          <label class="dialog-label" for="launchEnvironmentInput">
            {t("launchOptions.environment")}
          </label>
          <textarea
            ref={environmentInput}
            id="launchEnvironmentInput"
            class="text-input text-area"
            classList={{ "input-error": failedField() === "environment" }}
            rows={4}
            spellcheck={false}
            disabled={loading()}
          />
          <label class="dialog-label" for="launchWrapperInput">
            {t("launchOptions.wrapper")}
          </label>
          <input
            ref={wrapperInput}
            id="launchWrapperInput"
            class="text-input"
            classList={{ "input-error": failedField() === "wrapper" }}
            type="text"
            placeholder={WRAPPER_EXAMPLE}
            autocomplete="off"
            spellcheck={false}
            disabled={loading()}
          />
          <p class="error-line" id="launchOptionsError" role="alert" hidden={problem() === null}>
            {problem()}
          </p>
          <p class="dialog-note">{t("launchOptions.note")}</p>
          <button type="submit" class="dialog-button" id="saveLaunchOptionsButton" disabled={loading()}>
            {t("launchOptions.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
