// Every text the page's markup shows comes from the message catalogue: no view writes words of
// its own into its markup, where no translation would reach them.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";

// The compiler comes from the page's own packages (this folder has none).
const ts = createRequire(join(__dirname, "../../page/package.json"))("typescript") as typeof import("typescript");

const source = join(__dirname, "../../page/src");
// Attributes a screen reader or the pointer shows as text.
const TEXT_ATTRIBUTES = new Set(["alt", "title", "placeholder", "aria-label", "aria-description", "aria-valuetext"]);
// Names, not words: the product's own name stays as it is in every language.
const NAMES = new Set(["VORN"]);

function markupFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return markupFiles(path);
    return path.endsWith(".tsx") ? [path] : [];
  });
}

/** Words written straight into the markup of one file, as "file:line: text". */
function wordsInMarkup(path: string): string[] {
  const file = ts.createSourceFile(path, readFileSync(path, "utf-8"), ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX);
  const found: string[] = [];
  const report = (node: ts.Node, text: string) => {
    const line = file.getLineAndCharacterOfPosition(node.getStart(file)).line + 1;
    found.push(`${relative(source, path)}:${line}: ${text}`);
  };
  const hasWords = (text: string) => /\p{L}/u.test(text) && !NAMES.has(text.trim());
  const visit = (node: ts.Node) => {
    if (ts.isJsxText(node) && hasWords(node.text)) report(node, node.text.trim());
    if (ts.isJsxAttribute(node) && TEXT_ATTRIBUTES.has(node.name.getText(file))) {
      const value = node.initializer;
      if (value && ts.isStringLiteral(value) && hasWords(value.text)) report(node, value.text);
      if (value && ts.isJsxExpression(value) && value.expression && ts.isStringLiteralLike(value.expression)
          && hasWords(value.expression.text)) report(node, value.expression.text);
    }
    // A string literal as a child ({"Input: "}) or a template with words is a text as well.
    if (ts.isJsxExpression(node) && node.parent && (ts.isJsxElement(node.parent) || ts.isJsxFragment(node.parent))) {
      const expression = node.expression;
      if (expression && ts.isStringLiteralLike(expression) && hasWords(expression.text)) report(node, expression.text);
      if (expression && ts.isTemplateExpression(expression)) {
        const pieces = [expression.head.text, ...expression.templateSpans.map((span) => span.literal.text)];
        if (pieces.some(hasWords)) report(node, pieces.join("…"));
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return found;
}

describe("texts of the markup", () => {
  it("finds words written into markup (the check itself)", () => {
    const probe = join(__dirname, "fixtures", "words-in-markup.tsx");
    expect(wordsInMarkup(probe).map((entry) => entry.replace(/^.*?: /, ""))).toEqual([
      "Plain words",
      "Picture of a thing",
      "A label",
      "Input: ",
      "Count: …",
    ]);
  });

  it("come from the message catalogue in every view and component", () => {
    expect(markupFiles(source).flatMap(wordsInMarkup)).toEqual([]);
  });
});
