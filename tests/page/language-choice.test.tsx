import { afterEach, describe, expect, it } from "vitest";
import { fireEvent } from "../../page/test-support";
import { language, setLanguage } from "../../page/src/i18n";
import { languageName, loadLanguageChoice } from "../../page/src/settings/languageChoice";
import { mountPage, q, type MountedPage, usePageSandbox } from "./appHarness";
import { settle, wireSettings } from "./fakeBridge";

let page: MountedPage | undefined;
usePageSandbox();
afterEach(() => setLanguage("en"));

const select = () => q<HTMLSelectElement>("#languageSelect")!;
const heading = () => q(".view-heading")!.textContent;
const options = () => [...select().options].map((option) => [option.value, option.textContent]);

async function choose(value: string) {
  select().value = value;
  fireEvent.change(select());
  await settle();
}

describe("the language choice in Settings", () => {
  it("offers the desktop's first, then each language in its own words", async () => {
    page = await mountPage("/settings", wireSettings());
    expect(options()[0]).toEqual(["", "Follow the desktop"]);
    expect(Object.fromEntries(options().slice(1))).toEqual({
      en: "English",
      de: "Deutsch",
      es: "Español",
      fr: "Français",
      pl: "Polski",
      "pt-BR": "Português (Brasil)",
      ru: "Русский",
    });
    expect(options()).toHaveLength(8);
    expect(languageName("de")).toBe("Deutsch");
  });

  it("applies at once and is kept with every other preference as the core has them", async () => {
    let stored: Record<string, unknown> = { when_game_starts: "minimize", language: "", instance_sort: "name" };
    page = await mountPage("/settings", wireSettings(), (bridge) => {
      bridge.answer("get_preferences_command", () => stored);
      bridge.answer("save_preferences_command", ({ preferences }) => {
        stored = preferences as Record<string, unknown>;
        return null;
      });
    });
    await loadLanguageChoice();
    expect(select().value).toBe("");

    const cases: [string, string, string][] = [
      ["de", "de", "Einstellungen"],
      ["pt-BR", "pt-BR", "Configurações"],
      // Following the desktop again: the test's desktop asks for nothing, which is English.
      ["", "en", "Settings"],
    ];
    for (const [choice, shown, title] of cases) {
      // Another part of the page changed a preference meanwhile: it must survive.
      stored = { ...stored, instance_sort: `sorted before ${choice}` };
      await choose(choice);
      expect([language(), heading(), select().value]).toEqual([shown, title, choice]);
      expect(stored).toEqual({ when_game_starts: "minimize", language: choice, instance_sort: `sorted before ${choice}` });
    }
  });

  it("a language kept in the preferences applies when the page starts", async () => {
    page = await mountPage("/settings", wireSettings(), (bridge) =>
      bridge.answer("get_preferences_command", () => ({ when_game_starts: "keep", language: "ru", instance_sort: "name" })),
    );
    await loadLanguageChoice();
    await settle();
    expect([language(), select().value]).toEqual(["ru", "ru"]);
  });
});
