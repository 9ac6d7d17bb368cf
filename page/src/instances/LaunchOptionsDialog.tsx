import { createSignal } from "solid-js";
import Dialog, { openDialog } from "../components/Dialog";
import { checkWrapper, getLaunchOptions, saveLaunchOptions, type LaunchOptions } from "../core/commands";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { createLatest } from "../lib/latest";
import { errorText } from "../lib/text";
import { refusalText } from "./launchOptions";

// A command name reads the same in every language.
const WRAPPER_EXAMPLE = "gamemoderun";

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
  // A wrapper that no launch would find is saved only once the player has seen the warning: the
  // wrapper text as it stood when warned.
  const [warnedWrapper, setWarnedWrapper] = createSignal<string | null>(null);
  const [currentWrapper, setCurrentWrapper] = createSignal("");
  // Answers for an instance the dialog no longer shows are dropped.
  const latest = createLatest();

  const fill = (options: LaunchOptions) => {
    argumentsInput.value = options.arguments;
    environmentInput.value = options.environment;
    wrapperInput.value = options.wrapper;
    setCurrentWrapper(options.wrapper);
  };

  props.ref({
    open(target: Instance) {
      const attempt = latest.begin();
      setInstance(target);
      setProblem(null);
      setFailedField(null);
      setWarnedWrapper(null);
      fill({ arguments: "", environment: "", wrapper: "" });
      setLoading(true);
      openDialog(dialog);
      getLaunchOptions(target).then(
        (options) => {
          if (!attempt.isCurrent()) return;
          fill(options);
          setLoading(false);
          argumentsInput.focus();
        },
        (error: unknown) => {
          if (!attempt.isCurrent()) return;
          setLoading(false);
          setProblem(t("launchOptions.readFailed", { error: errorText(error) }));
        },
      );
    },
  });

  const save = async (event: Event) => {
    event.preventDefault();
    const target = instance();
    if (!target || loading()) return;
    const current = latest.current();
    const options: LaunchOptions = {
      arguments: argumentsInput.value,
      environment: environmentInput.value,
      wrapper: wrapperInput.value,
    };
    try {
      if (options.wrapper.trim() !== "" && warnedWrapper() !== options.wrapper) {
        const check = await checkWrapper(options.wrapper);
        if (!current()) return;
        if (check && check.found === false && check.program) {
          setWarnedWrapper(options.wrapper);
          setProblem(t("launchOptions.wrapperNotOnPath", { program: check.program }));
          setFailedField("wrapper");
          wrapperInput.focus();
          return;
        }
      }
      const refusal = await saveLaunchOptions(target, options);
      if (!current()) return;
      if (refusal) {
        setProblem(refusalText(refusal));
        setFailedField(refusal.field);
        ({ arguments: argumentsInput, environment: environmentInput, wrapper: wrapperInput })[refusal.field].focus();
        return;
      }
      dialog.close();
    } catch (error) {
      if (!current()) return;
      setFailedField(null);
      setProblem(t("launchOptions.saveFailed", { error: errorText(error) }));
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
        latest.drop();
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
            onInput={(event) => setCurrentWrapper(event.currentTarget.value)}
            autocomplete="off"
            spellcheck={false}
            disabled={loading()}
          />
          <p class="error-line" id="launchOptionsError" role="alert" hidden={problem() === null}>
            {problem()}
          </p>
          <p class="dialog-note">{t("launchOptions.note")}</p>
          <button type="submit" class="dialog-button" id="saveLaunchOptionsButton" disabled={loading()}>
            {warnedWrapper() !== null && warnedWrapper() === currentWrapper() ? t("launchOptions.saveAnyway") : t("launchOptions.save")}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
