// The care texts and the Instances view's search and sort, as pure functions.
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, type Language } from "../../page/src/i18n";
import { sizeText, verifyResultText, LISTED_DAMAGE } from "../../page/src/instances/careText";
import { foldText, matchesSearch, orderInstances, type InstanceSort, type PlayFigures } from "../../page/src/instances/instanceOrder";

afterEach(() => setLanguage("en"));

// Narrow and thin spaces stand for the space some languages group digits with.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("size on disk", () => {
  it.each<[Language, number, string]>([
    ["en", 0, "0 B"],
    ["en", 999, "999 B"],
    ["en", 1000, "1.0 kB"],
    ["en", 830_549_000, "830.5 MB"],
    ["en", 999_960, "1.0 MB"],
    ["en", 1_234_567_890, "1.2 GB"],
    ["en", 3_400_000_000_000, "3.4 TB"],
    ["de", 1_234_567_890, "1,2 GB"],
    ["fr", 1_234_567_890, "1,2 Go"],
    ["ru", 1_234_567_890, "1,2 ГБ"],
    ["pt-BR", 512, "512 B"],
  ])("in %s, %d bytes read %s", (language, bytes, text) => {
    setLanguage(language);
    expect(plain(sizeText(bytes))).toBe(text);
  });
});

describe("what Verify found", () => {
  const damage = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ path: `data/file${i}.bin`, problem: i % 2 ? ("missing" as const) : ("changed" as const) }));

  it.each<[Language, string]>([
    ["en", "All 2,516 files are as installed"],
    ["de", "Alle 2.516 Dateien sind wie installiert"],
    ["fr", "Les 2 516 fichiers sont tels qu’installés"],
    ["ru", "Все 2 516 файлов в том виде, в каком были установлены"],
    // Polish groups digits only from five on.
    ["pl", "Wszystkie 2516 plików jest takich jak po instalacji"],
  ])("in %s an intact instance reads %s", (language, text) => {
    setLanguage(language);
    const result = verifyResultText({ files: 2516, bytes: 9_000_000, added: 3, damaged: [] });
    expect(plain(result.summary)).toBe(text);
    expect(result.lines).toEqual([]);
    expect(result.more).toBeNull();
  });

  it("lists each damaged file with its problem, in the core's order", () => {
    const result = verifyResultText({
      files: 10,
      bytes: 100,
      added: 0,
      damaged: [
        { path: "subrosa.x64", problem: "not_executable" },
        { path: "data/a.bin", problem: "missing" },
        { path: "data/b.bin", problem: "changed" },
        { path: "data/link", problem: "not_a_file" },
        { path: "data/locked", problem: "unreadable" },
      ],
    });
    expect(result.summary).toBe("5 files differ from the installed build:");
    expect(result.lines).toEqual([
      "subrosa.x64: no longer executable",
      "data/a.bin: missing",
      "data/b.bin: changed",
      "data/link: no longer a file",
      "data/locked: cannot be read",
    ]);
    expect(result.more).toBeNull();
  });

  it.each([
    [LISTED_DAMAGE, LISTED_DAMAGE, null],
    [LISTED_DAMAGE + 1, LISTED_DAMAGE, "…and 1 more"],
    [1234, LISTED_DAMAGE, "…and 1,214 more"],
  ])("of %d damaged files, lists %d and counts the rest (%s)", (count, listed, more) => {
    const result = verifyResultText({ files: 5000, bytes: 1, added: 0, damaged: damage(count) });
    expect(result.lines).toHaveLength(listed);
    expect(result.lines[0]).toBe("data/file0.bin: changed");
    expect(result.more).toBe(more);
  });

  it("picks the plural form of the language by the count", () => {
    setLanguage("ru");
    expect(verifyResultText({ files: 3, bytes: 1, added: 0, damaged: damage(1) }).summary).toBe(
      "1 файл отличается от установленной версии:",
    );
    expect(verifyResultText({ files: 3, bytes: 1, added: 0, damaged: damage(3) }).summary).toBe(
      "3 файла отличаются от установленной версии:",
    );
  });
});

describe("search", () => {
  it.each<[string, string, boolean]>([
    ["Café Night", "cafe", true],
    ["cafe night", "CAFÉ", true],
    ["Ärger", "arg", true],
    ["Łódź", "lodz", true],
    ["Øresund", "oresund", true],
    ["Server Übung", "  ubung ", true],
    ["Škoda", "SKO", true],
    ["Alpha", "beta", false],
    ["anything", "", true],
    ["ﬁnal", "fi", true],
  ])("%s found by %j: %s", (name, search, found) => {
    expect(matchesSearch(name, search)).toBe(found);
  });

  it("folds accents and case alike whatever the text's composition", () => {
    expect(foldText("E\u0301LAN")).toBe(foldText("élan"));
  });
});

describe("sort", () => {
  const instances = [
    { name: "beta", version: 36, isFreeWeekend: false, path: "/g/beta" },
    { name: "Álpha", version: 99, isFreeWeekend: false, path: "/g/alpha" },
    { name: "gamma", version: 38, isFreeWeekend: false, path: "/g/gamma" },
    { name: "delta", version: 25, isFreeWeekend: false, path: "/g/delta" },
  ];
  const play: Record<string, PlayFigures> = {
    beta: { lastStart: 3_000, totalSeconds: 60 },
    gamma: { lastStart: 9_000, totalSeconds: 10 },
    delta: { lastStart: null, totalSeconds: 7200 },
  };
  const names = (sort: InstanceSort, search = "") =>
    orderInstances(instances, search, sort, (name) => play[name], "en").map((instance) => instance.name);

  it.each<[InstanceSort, string[]]>([
    // Names alphabetically, the accent not setting "Álpha" apart from an "a".
    ["name", ["Álpha", "beta", "delta", "gamma"]],
    // The most recently played first; never played ones follow by name.
    ["last_played", ["gamma", "beta", "Álpha", "delta"]],
    ["time_played", ["delta", "beta", "gamma", "Álpha"]],
    // The newest build first; 99 is build 38 without custom maps, and ties go by name.
    ["version", ["Álpha", "gamma", "beta", "delta"]],
  ])("by %s", (sort, order) => {
    expect(names(sort)).toEqual(order);
  });

  it("orders only what the search leaves", () => {
    expect(names("time_played", "A")).toEqual(["delta", "beta", "gamma", "Álpha"]);
    expect(names("version", "ta")).toEqual(["beta", "delta"]);
  });

  it("leaves the list it was given as it was", () => {
    const before = instances.map((instance) => instance.name);
    names("version");
    expect(instances.map((instance) => instance.name)).toEqual(before);
  });
});
