// What the launch options dialog says about options the core refused.
import type { LaunchOptionsRefusal } from "../core/commands";
import { t, type MessageKey } from "../i18n";

export type { LaunchOptions, LaunchOptionsRefusal } from "../core/commands";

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
