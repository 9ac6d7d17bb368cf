import { createSignal, For, onCleanup, onMount, Show } from "solid-js";
import { t } from "../i18n";
import type { NoticeStore } from "../stores/notices";

/**
 * The page's notices, in a corner of the window. They never take the focus (an open dialog
 * keeps it); each can be reached with Tab and dismissed with its button or with Escape.
 */
export default function Notices(props: { store: NoticeStore }) {
  let section!: HTMLElement;
  // The notices stand aside, to the window's top, while the control in use lies under them.
  const [aside, setAside] = createSignal(false);
  const keepClear = (event: Event) => {
    const target = event.target instanceof Element ? event.target : null;
    if (!target || section.contains(target)) return;
    const used = target.closest("button, a, input, select, textarea, [tabindex], .instance-card-box") ?? target;
    const a = used.getBoundingClientRect();
    const b = section.getBoundingClientRect();
    const covers = b.height > 0 && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;
    if (covers) setAside((value) => !value);
  };
  onMount(() => {
    document.addEventListener("pointerover", keepClear, true);
    document.addEventListener("focusin", keepClear, true);
  });
  onCleanup(() => {
    document.removeEventListener("pointerover", keepClear, true);
    document.removeEventListener("focusin", keepClear, true);
  });

  return (
    <section
      ref={section}
      class="notices"
      classList={{ "notices-aside": aside() }}
      aria-label={t("notices.label")}
      aria-live="polite"
    >
      <Show when={props.store.more() > 0}>
        <p class="notices-more">{t("notices.more", { count: props.store.more() })}</p>
      </Show>
      <For each={props.store.shown()}>
        {(notice) => (
          <div
            class="notice"
            classList={{ "notice-information": notice.kind === "information" }}
            role="group"
            aria-label={notice.title}
            onPointerEnter={() => props.store.hold(notice.id, true)}
            onPointerLeave={() => props.store.hold(notice.id, false)}
            onFocusIn={() => props.store.hold(notice.id, true)}
            onFocusOut={(event) => {
              if (!event.currentTarget.contains(event.relatedTarget as Node | null)) props.store.hold(notice.id, false);
            }}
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
            <Show when={notice.hint}>
              <p class="notice-hint">{notice.hint}</p>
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
