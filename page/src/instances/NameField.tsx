import { NAME_MAX_LENGTH } from "../lib/format";

/**
 * The name of an instance as the create and rename dialogs ask for it: a label, a field of at
 * most NAME_MAX_LENGTH characters, and the line that says why a name was refused. The name is
 * taken exactly as typed: spaces are part of it.
 */
export default function NameField(props: {
  ref: (input: HTMLInputElement) => void;
  id: string;
  errorId: string;
  label: string;
  /** Why the name was refused; null while it was not. */
  problem: string | null;
  /** What the hidden error line holds while there is no refusal. */
  idleText?: string;
}) {
  const refused = () => props.problem !== null;
  return (
    <>
      <label class="dialog-label" for={props.id}>
        {props.label}
      </label>
      <input
        ref={props.ref}
        id={props.id}
        class="text-input"
        classList={{ "input-error": refused() }}
        aria-invalid={refused()}
        aria-describedby={refused() ? props.errorId : undefined}
        type="text"
        maxLength={NAME_MAX_LENGTH}
        autocomplete="off"
        spellcheck={false}
      />
      <p class="error-line" id={props.errorId} role="alert" hidden={!refused()}>
        {props.problem ?? props.idleText}
      </p>
    </>
  );
}
