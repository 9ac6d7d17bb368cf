// One conversion for every value the page shows that it did not make itself.

/**
 * The text of any value, for display; absent values show as nothing. Never throws: parsed JSON
 * can hold an object whose "toString" is no function (`{"toString":1}`), which String() and
 * template strings refuse with a TypeError. Such a value shows as nothing.
 */
export function safeText(value: unknown): string {
  if (value === undefined || value === null) return "";
  if (typeof value === "string") return value;
  try {
    return String(value);
  } catch {
    return "";
  }
}

/** Whether a parsed value is a plain object whose keys can be read (no array, no null). */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The text of a failure as the player reads it: the core's answer, or an exception's message. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return safeText(error);
}
