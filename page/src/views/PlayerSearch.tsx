// Placeholder: the Player Search view.
export default function PlayerSearch() {
  return <div class="p-4">Player search</div>;
}
