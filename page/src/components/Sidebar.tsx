import { A, useLocation } from "@solidjs/router";
import type { JSX } from "solid-js";
import { t } from "../i18n";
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
    <nav class="sidebar" aria-label={t("nav.label")}>
      <h1 class="sidebar-title">
        <span class="sidebar-product">VORN</span>
        {` ${t("nav.launcher")}`}
      </h1>
      <NavLink href="/">{t("nav.home")}</NavLink>
      <NavLink href="/instances">{t("nav.instances")}</NavLink>
      <NavLink href="/live">{t("nav.serverList")}</NavLink>
      <NavLink href="/playersearch">{t("nav.playerSearch")}</NavLink>
      <NavLink href="/settings" class="nav-settings" title={t("nav.settings")}>
        <GearIcon class="nav-settings-icon" />
      </NavLink>
    </nav>
  );
}
