import { For } from "solid-js";
import { t } from "../i18n";
import { INSTANCE_SORTS, isInstanceSort, type InstanceSort } from "./instanceOrder";

const SORT_LABELS = {
  listed: "sort.listed",
  name: "sort.name",
  last_played: "sort.lastPlayed",
  time_played: "sort.timePlayed",
  version: "sort.version",
} as const satisfies Record<InstanceSort, Parameters<typeof t>[0]>;

/** The search field and the order of the Instances view; both are plain form controls. */
export default function InstanceFilter(props: {
  search: string;
  onSearch: (search: string) => void;
  sort: InstanceSort;
  onSort: (sort: InstanceSort) => void;
}) {
  return (
    <div class="instance-filter" role="search" aria-label={t("search.region")}>
      <label class="instance-filter-field">
        <span>{t("search.label")}</span>
        <input
          type="search"
          id="instanceSearch"
          class="text-input instance-search"
          value={props.search}
          placeholder={t("search.placeholder")}
          autocomplete="off"
          spellcheck={false}
          onInput={(event) => props.onSearch(event.currentTarget.value)}
          // Escape empties the field first, as search fields do.
          onKeyDown={(event) => {
            if (event.key === "Escape" && event.currentTarget.value !== "") {
              event.preventDefault();
              props.onSearch("");
            }
          }}
        />
      </label>
      <label class="instance-filter-field">
        <span>{t("sort.label")}</span>
        <select
          id="instanceSort"
          class="choice-list choice-list-surface instance-sort"
          value={props.sort}
          onChange={(event) => {
            const value = event.currentTarget.value;
            if (isInstanceSort(value)) props.onSort(value);
          }}
        >
          <For each={INSTANCE_SORTS}>
            {(sort) => (
              <option value={sort} selected={sort === props.sort}>
                {t(SORT_LABELS[sort])}
              </option>
            )}
          </For>
        </select>
      </label>
    </div>
  );
}
