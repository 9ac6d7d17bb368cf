import { afterEach, describe, expect, it } from "vitest";
import {
  catalogues,
  formatNumber,
  language,
  languages,
  pickLanguage,
  placeholders,
  setLanguage,
  startLanguage,
  t,
  type Language,
  type Message,
  type MessageKey,
} from "../../page/src/i18n";
import en from "../../page/src/i18n/en";

const sourceKeys = Object.keys(en).sort();
const translations = languages.filter((code) => code !== "en");

function forms(message: Message): string[] {
  return typeof message === "string" ? [message] : Object.values(message);
}

afterEach(() => {
  setLanguage("en");
  delete window.__SHELL_LANGUAGES__;
});

describe("catalogues", () => {
  it("are the six translations besides English", () => {
    expect(translations.sort()).toEqual(["de", "es", "fr", "pl", "pt-BR", "ru"]);
  });

  it.each(translations)("%s has exactly the source's keys", (code) => {
    expect(Object.keys(catalogues[code]).sort()).toEqual(sourceKeys);
  });

  it.each(translations)("%s keeps every placeholder of the source, and adds none", (code) => {
    const catalogue = catalogues[code] as Record<MessageKey, Message>;
    const wrong: string[] = [];
    for (const key of sourceKeys as MessageKey[]) {
      const wanted = placeholders(en[key]).sort();
      for (const form of forms(catalogue[key])) {
        if (JSON.stringify(placeholders(form).sort()) !== JSON.stringify(wanted)) wrong.push(`${key}: ${form}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it.each(translations)("%s has no empty text and no stray spaces at either end", (code) => {
    const catalogue = catalogues[code] as Record<MessageKey, Message>;
    const wrong = (sourceKeys as MessageKey[]).filter((key) =>
      forms(catalogue[key]).some((form) => form.trim().length === 0 || form !== form.trim()),
    );
    expect(wrong).toEqual([]);
  });

  it.each(translations)("%s gives plural forms only to counts, in its own plural categories", (code) => {
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories as string[];
    const catalogue = catalogues[code] as Record<MessageKey, Message>;
    for (const key of sourceKeys as MessageKey[]) {
      const message = catalogue[key];
      if (typeof message === "string") continue;
      expect(placeholders(en[key]), key).toContain("count");
      expect(Object.keys(message), key).toContain("other");
      for (const category of Object.keys(message)) expect(categories, `${key} ${category}`).toContain(category);
    }
  });

  it("has no source text with stray spaces: a leading space stays in the markup", () => {
    expect(sourceKeys.filter((key) => en[key as MessageKey] !== en[key as MessageKey].trim())).toEqual([]);
  });
});

describe("choosing the language", () => {
  it.each<[string[], Language]>([
    [[], "en"],
    [["de-DE"], "de"],
    [["de-AT"], "de"],
    [["de"], "de"],
    [["pt-BR", "pt", "en"], "pt-BR"],
    [["pt-PT"], "pt-BR"],
    [["pt-br"], "pt-BR"],
    [["fr-CA"], "fr"],
    [["es-MX"], "es"],
    [["ru-RU"], "ru"],
    [["pl-PL"], "pl"],
    [["en-GB", "de"], "en"],
    // A language without a catalogue gives way to the next one the user named.
    [["nl-NL", "fr"], "fr"],
    [["nl-NL", "sv"], "en"],
  ])("%j gives %s", (wanted, chosen) => {
    expect(pickLanguage(wanted)).toBe(chosen);
  });

  it("takes the shell's list, and the document says which language is in use", () => {
    window.__SHELL_LANGUAGES__ = Object.freeze(["ru-RU"]);
    expect(startLanguage()).toBe("ru");
    expect(language()).toBe("ru");
    expect(document.documentElement.lang).toBe("ru");
    expect(t("nav.home")).toBe("Главная");
  });

  it("is English when the shell handed nothing over, or something odd", () => {
    expect(startLanguage()).toBe("en");
    expect(document.documentElement.lang).toBe("en");
    (window as { __SHELL_LANGUAGES__?: unknown }).__SHELL_LANGUAGES__ = "de";
    expect(startLanguage()).toBe("en");
    (window as { __SHELL_LANGUAGES__?: unknown }).__SHELL_LANGUAGES__ = [5, null, "", "es"];
    expect(startLanguage()).toBe("es");
  });
});

describe("texts", () => {
  it("fill their placeholders and leave an unfilled one as it is", () => {
    expect(t("app.error", { error: "Error: boom" })).toBe("Error: Error: boom");
    expect(t("app.error")).toBe("Error: {error}");
    // A value that looks like a placeholder is not filled again.
    expect(t("players.gameId", { value: "{value}" })).toBe("Game ID: {value}");
  });

  it("keep the English numbers in the script's own form", () => {
    expect(t("home.playersOnline", { count: 1234 })).toBe("There are currently 1234 players online.");
    expect(t("home.playersOnline", { count: 1 })).toBe("There are currently 1 players online.");
  });

  it.each<[Language, number, string]>([
    ["de", 1, "Derzeit ist 1 Spieler online."],
    ["de", 1234, "Derzeit sind 1.234 Spieler online."],
    ["ru", 1, "Сейчас в сети 1 игрок."],
    ["ru", 3, "Сейчас в сети 3 игрока."],
    ["ru", 11, "Сейчас в сети 11 игроков."],
    ["ru", 21, "Сейчас в сети 21 игрок."],
    ["pl", 1, "Obecnie w grze jest 1 gracz."],
    ["pl", 4, "Obecnie w grze są 4 gracze."],
    ["pl", 5, "Obecnie w grze jest 5 graczy."],
    ["fr", 0, "Il y a actuellement 0 joueur en ligne."],
    ["fr", 2, "Il y a actuellement 2 joueurs en ligne."],
  ])("in %s, %d players read %s", (code, count, text) => {
    setLanguage(code);
    // Intl writes some group separators as no-break spaces.
    expect(t("home.playersOnline", { count }).replace(/[\u00a0\u202f]/g, " ")).toBe(text);
  });

  it.each<[Language, number, number | undefined, string]>([
    ["en", 12.25, 1, "12.3"],
    ["en", 1234.5, undefined, "1234.5"],
    ["de", 12.25, 1, "12,3"],
    ["de", 0.5, 2, "0,50"],
    ["fr", 1234.5, 1, "1 234,5"],
    ["pt-BR", 3.14159, 2, "3,14"],
  ])("in %s, %d with %s places is %s", (code, value, places, text) => {
    setLanguage(code);
    expect(formatNumber(value, places).replace(/[\u00a0\u202f]/g, " ")).toBe(text);
  });
});
