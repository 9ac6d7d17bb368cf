"""Prints the accessibility tree of one running program as a screen reader reads it (AT-SPI), as JSON.

    atspi_tree.py PROGRAM-NAME
        One line of JSON: a list of {"role", "name", "depth", "value"} in document order, for the
        first application on the accessibility bus named PROGRAM-NAME (the bus is found through
        DBUS_SESSION_BUS_ADDRESS). Exit status 3 when AT-SPI's Python bindings are missing, 4 when
        no such application is on the bus.

Runs under the system's Python, which has the GObject bindings (python3-gi, gir1.2-atspi-2.0).
"""

from __future__ import annotations

import json
import sys

try:
    import gi

    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError) as error:
    print(f"no AT-SPI bindings: {error}", file=sys.stderr)
    sys.exit(3)

MAX_DEPTH = 80


def walk(node, depth: int, out: list[dict]) -> None:
    if depth > MAX_DEPTH:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
    except gi.repository.GLib.Error:
        return
    entry = {"role": role, "name": name, "depth": depth, "value": None}
    if role == "progress bar":
        value = node.get_value_iface()
        if value is not None:
            entry["value"] = [value.get_minimum_value(), value.get_current_value(), value.get_maximum_value()]
    out.append(entry)
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            walk(child, depth + 1, out)


def main() -> int:
    program = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == program:
            out: list[dict] = []
            walk(app, 0, out)
            print(json.dumps(out, ensure_ascii=False))
            return 0
    print(f"{program} is not on the accessibility bus", file=sys.stderr)
    return 4


if __name__ == "__main__":
    sys.exit(main())
