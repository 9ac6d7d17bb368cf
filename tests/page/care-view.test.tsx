// The Instances view's search field and order choice, and the size a card shows, in the whole page.
import { fireEvent } from "../../page/test-support";
import { describe, expect, it } from "vitest";
import { mountPage, names, q, usePageSandbox } from "./appHarness";
import { settle, wireInstance, wireSettings } from "./fakeBridge";

usePageSandbox();

const STORED = { when_game_starts: "minimise", language: "de", instance_sort: "time_played" };

async function mountInstances() {
  const settings = wireSettings({
    instances: [wireInstance("zeta", 25), wireInstance("Émile", 37), wireInstance("alpha", 38)],
  });
  const page = await mountPage("/instances", settings, (bridge) => {
    bridge.answer("get_preferences_command", () => STORED);
    bridge.answer("get_time_played_command", () => ({
      instances: { alpha: { total_seconds: 5, last_start: 10 }, zeta: { total_seconds: 900, last_start: 20 } },
    }));
    bridge.answer("instance_size_command", (args) =>
      (args.instance as { name: string }).name === "alpha" ? 1_234_567_890 : 5_000,
    );
  });
  await settle();
  return page;
}

async function search(text: string) {
  const field = q<HTMLInputElement>("#instanceSearch")!;
  field.value = text;
  fireEvent.input(field);
  await settle();
}

describe("searching and ordering the instances", () => {
  it("starts in the stored order, and filters by name ignoring case and accents", async () => {
    await mountInstances();
    expect(q<HTMLSelectElement>("#instanceSort")!.value).toBe("time_played");
    expect(names()).toEqual(["zeta", "alpha", "Émile"]);
    await search("EMI");
    expect(names()).toEqual(["Émile"]);
    await search("nothing like it");
    expect(names()).toEqual([]);
    expect(q("#instancesNoMatch")!.textContent).toBe('No instance name contains "nothing like it".');
    // Escape empties the field and every card is back.
    fireEvent.keyDown(q("#instanceSearch")!, { key: "Escape" });
    await settle();
    expect(names()).toEqual(["zeta", "alpha", "Émile"]);
    expect(q("#instancesNoMatch")).toBeNull();
  });

  it("stores a new order with the other preferences as they were", async () => {
    const mounted = await mountInstances();
    const select = q<HTMLSelectElement>("#instanceSort")!;
    select.value = "version";
    fireEvent.change(select);
    await settle();
    expect(names()).toEqual(["alpha", "Émile", "zeta"]);
    const saves = mounted.bridge.calls.filter((call) => call.command === "save_preferences_command");
    expect(saves.map((call) => call.args)).toEqual([{ preferences: { ...STORED, instance_sort: "version" } }]);
  });

  it("shows each card's size on disk in its tooltip once the core has counted it", async () => {
    await mountInstances();
    const card = [...document.querySelectorAll<HTMLElement>(".instance-card")].find(
      (element) => element.querySelector(".instance-name")!.textContent === "alpha",
    )!;
    expect(card.title.split("\n")).toContain("1.2 GB on disk");
  });
});
