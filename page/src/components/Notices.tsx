import { For, Show } from "solid-js";
import { t } from "../i18n";
import type { Notice } from "../stores/games";

/**
 * Notices in a corner of the window. They never take the focus (an open dialog keeps it);
 * each can be reached with Tab and dismissed with its button or with Escape.
 */
export default function Notices(props: {
  notices: Notice[];
  onDismiss: (id: number) => void;
  onShowLog?: (instance: string) => void;
}) {
  return (
    <section class="notices" aria-label={t("notices.label")} aria-live="polite">
      <For each={props.notices}>
        {(notice) => (
          <div
            class="notice"
            role="group"
            aria-label={notice.title}
            onKeyDown={(event) => {
              if (event.key !== "Escape") return;
              // Escape here belongs to the notice, not to a dialog behind it.
              event.preventDefault();
              event.stopPropagation();
              props.onDismiss(notice.id);
            }}
          >
            <div class="notice-head">
              <p class="notice-title">{notice.title}</p>
              <button
                type="button"
                class="notice-dismiss"
                aria-label={t("notices.dismissLabel", { title: notice.title })}
                title={t("notices.dismiss")}
                onClick={() => props.onDismiss(notice.id)}
              >
                ×
              </button>
            </div>
            <p class="notice-detail">{notice.detail}</p>
            <Show when={notice.lines.length > 0}>
              <pre class="notice-lines">{notice.lines.join("\n")}</pre>
            </Show>
            <Show when={notice.logOf !== undefined && props.onShowLog}>
              <button type="button" class="notice-action" onClick={() => props.onShowLog?.(notice.logOf!)}>
                {t("games.showLog")}
              </button>
            </Show>
          </div>
        )}
      </For>
    </section>
  );
}
