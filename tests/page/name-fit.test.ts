import { describe, expect, it } from "vitest";
import { nameUnits } from "../../page/src/lib/nameFit";

// Words are units; "|" marks where a line may break, "_" a run of spaces.
const shown = (name: string) =>
  nameUnits(name)
    .map((unit) => (unit.word ? unit.text : "_".repeat(unit.text.length)))
    .join("|");

describe("card names break only between words", () => {
  const cases: [string, string, string][] = [
    ["one word stays whole", "Slow3/7", "Slow3/7"],
    ["a word with hyphen and digits", "Crash-y_Test", "Crash-y_Test"],
    ["spaces are where it breaks", "Crash y Test", "Crash|_|y|_|Test"],
    ["runs of spaces are kept", "a   b", "a|___|b"],
    ["leading and trailing spaces", " a ", "_|a|_"],
    ["a very long word is one unit", "Supercalifragilisticexpialidocious", "Supercalifragilisticexpialidocious"],
    ["CJK breaks between characters", "服务器", "服|务|器"],
    ["CJK beside latin letters", "Main服务", "Main|服|务"],
    ["kana", "カタカナ", "カ|タ|カ|ナ"],
    ["Hangul keeps its words", "한국 서버", "한국|_|서버"],
    ["emoji stay whole in their word", "🎮Game", "🎮Game"],
    ["a joined emoji is not split", "👩‍💻 dev", "👩‍💻|_|dev"],
    ["flags are not split", "🇩🇪🇫🇷", "🇩🇪🇫🇷"],
    ["cyrillic", "Основной сервер", "Основной|_|сервер"],
    ["empty", "", ""],
  ];
  it.each(cases)("%s", (_, name, expected) => {
    expect(shown(name)).toBe(expected);
    // Nothing of the name is lost: the units read the whole name.
    expect(nameUnits(name).map((unit) => unit.text).join("")).toBe(name);
  });
});
