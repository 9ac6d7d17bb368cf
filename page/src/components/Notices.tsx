import { For, Show } from "solid-js";
import { t } from "../i18n";
import type { NoticeStore } from "../stores/notices";

/**
 * The page's notices, in a corner of the window. They never take the focus (an open dialog
 * keeps it); each can be reached with Tab and dismissed with its button or with Escape.
 */
export default function Notices(props: { store: NoticeStore }) {
  return (
    <section class="notices" aria-label={t("notices.label")} aria-live="polite">
      <For each={props.store.notices}>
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
              props.store.dismiss(notice.id);
            }}
          >
            <div class="notice-head">
              <p class="notice-title">{notice.title}</p>
              <button
                type="button"
                class="notice-dismiss"
                aria-label={t("notices.dismissLabel", { title: notice.title })}
                title={t("notices.dismiss")}
                onClick={() => props.store.dismiss(notice.id)}
              >
                ×
              </button>
            </div>
            <Show when={notice.detail}>
              <p class="notice-detail">{notice.detail}</p>
            </Show>
            <Show when={notice.lines && notice.lines.length > 0}>
              <pre class="notice-lines">{notice.lines!.join("\n")}</pre>
            </Show>
            <Show when={notice.action}>
              {(action) => (
                <button type="button" class="notice-action" onClick={() => action().run()}>
                  {action().label}
                </button>
              )}
            </Show>
          </div>
        )}
      </For>
    </section>
  );
}
