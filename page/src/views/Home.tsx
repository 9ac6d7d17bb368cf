import { A } from "@solidjs/router";
import { createSignal, onCleanup, Show } from "solid-js";
import InstanceCard from "../components/InstanceCard";
import { PlusIcon } from "../components/icons";
import { playersOnline } from "../servers/serverStore";
import { useStores } from "../stores/context";
import type { Instance, Settings } from "../stores/settings";

export default function Home() {
  const { settingsStore, instanceStore } = useStores();
  const [lastPlayed, setLastPlayed] = createSignal<string | null>(null);
  const [noInstances, setNoInstances] = createSignal(true);
  // The list is changed in place, so every notification counts as a change.
  const [instances, setInstances] = createSignal<Instance[]>(instanceStore.getInstances(), { equals: false });

  const take = (settings: Settings) => {
    setLastPlayed(settings.lastPlayed);
    setNoInstances(settings.instances.length === 0);
  };
  const held = settingsStore.getSettings();
  if (held) take(held);
  onCleanup(settingsStore.onSettingsChange(take));
  onCleanup(instanceStore.onInstanceChange(setInstances));

  const lastPlayedInstance = () => instances().find((instance) => instance.name === lastPlayed());

  return (
    <div class="home">
      <div class="vertical-rule home-rule" />
      <div class="home-content">
        <h1 class="view-heading">Welcome</h1>
        <Show when={lastPlayed() !== null}>
          <p class="home-line">You last played...</p>
          <InstanceCard
            instance={lastPlayedInstance()}
            class="home-card"
            onClick={(instance) => instanceStore.openInstance(instance)}
          />
          <p class="home-note">Why not play some more?</p>
        </Show>
        <Show when={!lastPlayed() && !noInstances()}>
          <p class="home-line">It's looking a little lonely here...</p>
          <p class="home-note">Why not play some more?</p>
        </Show>
        <Show when={noInstances()}>
          <p class="home-line">It looks like you have no Instances...</p>
          <A href="/instances?createInstance=true" class="home-add" activeClass="" inactiveClass="">
            <PlusIcon class="home-add-icon" /> Add Instance
          </A>
        </Show>
        <p class="home-players">There are currently {playersOnline()} players online.</p>
      </div>
    </div>
  );
}
