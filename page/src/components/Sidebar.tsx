import { A, useLocation } from "@solidjs/router";
import type { JSX } from "solid-js";
import { GearIcon } from "./icons";

/** A link is active when the current path equals its own, ignoring case; the query does not count. */
export function isActivePath(currentPath: string, linkPath: string): boolean {
  return currentPath.toLowerCase() === linkPath.toLowerCase();
}

function NavLink(props: { href: string; class?: string; title?: string; children: JSX.Element }) {
  const location = useLocation();
  return (
    <A
      href={props.href}
      class={`nav-link ${props.class ?? ""}`}
      classList={{ "nav-link-active": isActivePath(location.pathname, props.href) }}
      activeClass=""
      inactiveClass=""
      title={props.title}
      aria-label={props.title}
    >
      {props.children}
    </A>
  );
}

export default function Sidebar() {
  return (
    <nav class="sidebar">
      <h1 class="sidebar-title">
        <span class="sidebar-product">VORN</span> Launcher
      </h1>
      <NavLink href="/">Home</NavLink>
      <NavLink href="/instances">Instances</NavLink>
      <NavLink href="/live">Server List</NavLink>
      <NavLink href="/playersearch">Player Search</NavLink>
      <NavLink href="/settings" class="nav-settings" title="Settings">
        <GearIcon class="nav-settings-icon" />
      </NavLink>
    </nav>
  );
}
