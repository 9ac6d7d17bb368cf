// Placeholder: the Server List view.
export default function ServerList() {
  return <div class="p-4">Server list</div>;
}
