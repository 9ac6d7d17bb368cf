import { createSignal } from "solid-js";
import ConfirmDialog, { type ConfirmDialogHandle } from "../components/ConfirmDialog";
import type { Instance } from "../core/wire";
import { t } from "../i18n";
import { sizeText } from "./careText";
import { DELETE_DELAY_MS } from "../stores/launcher";
import { useStores } from "../stores/context";

/** Asks for one instance, naming its folder. */
export interface DeleteQuestionHandle {
  open(instance: Instance): void;
}

/** Whether to delete an instance and its folder; a yes can still be undone for a while. */
export default function DeleteQuestion(props: { ref: (handle: DeleteQuestionHandle) => void; onClose: () => void }) {
  const { launcher, care } = useStores();
  const [deleting, setDeleting] = createSignal<Instance | null>(null);
  let question!: ConfirmDialogHandle;

  props.ref({
    open(instance) {
      setDeleting(instance);
      care.measure(instance);
      care.checkStatus(instance);
      question.open();
    },
  });

  // What the deletion frees, once the core has counted it; the question does not wait for it.
  const frees = () => {
    const bytes = care.sizeOf(deleting()?.path);
    return bytes === undefined ? [] : [t("deleteAsk.frees", { size: sizeText(bytes) })];
  };

  // The launcher did not install an imported instance: its folder is the player's own, and
  // taking it off the list may be all that was wanted.
  const imported = () => care.statusOf(deleting()?.path)?.reason === "no_manifest";

  const answered = (answer: "delete" | "remove" | "keep") => {
    const instance = deleting();
    setDeleting(null);
    if (instance && answer === "delete") launcher.deleteInstance(instance);
    if (instance && answer === "remove") launcher.removeFromList(instance);
    props.onClose();
  };

  return (
    <ConfirmDialog
      ref={(handle) => (question = handle)}
      id="instanceDeleteDialog"
      heading={t("deleteAsk.heading")}
      lines={[
        ...(imported() ? [t("deleteAsk.imported")] : []),
        t("deleteAsk.text", { name: deleting()?.name ?? "" }),
        { text: deleting()?.path ?? "", id: "instanceDeletePath", kind: "path" },
        ...frees(),
        { text: t("deleteAsk.undoNote", { seconds: DELETE_DELAY_MS / 1000 }), kind: "note" },
      ]}
      cancelLabel={t("deleteAsk.cancel")}
      confirmLabel={t("deleteAsk.confirm")}
      confirmId="confirmDeleteButton"
      danger
      closeOnOutsideClick
      alternative={imported() ? { label: t("menu.removeFromList"), id: "removeInsteadButton", onSelect: () => answered("remove") } : undefined}
      onConfirm={() => answered("delete")}
      onCancel={() => answered("keep")}
    />
  );
}
