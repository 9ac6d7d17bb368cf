#!/usr/bin/env python3
"""Checks that vorn-launcher installs like a desktop program.

    check_package.py data --source DIR
        The desktop entry, the AppStream metainfo and the icons in the source tree.
    check_package.py deb --source DIR --build-dir DIR --work DIR
        Builds the .deb with CPack from an already built tree, unpacks it with
        dpkg -x into a scratch root and checks what it installs and declares;
        then starts the unpacked program under Xvfb and checks that its window
        matches the desktop entry. Installs the same tree with `cmake --install`
        into a scratch prefix too, and from both the unpacked and the installed
        program starts a stand-in game from the page, which must run under the
        watcher installed beside that program.

Each check prints one line; the exit status is 1 if any failed.
"""
from __future__ import annotations

import argparse
import configparser
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "icon_pack"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import icon_pack  # noqa: E402
from harness import App, wait_until  # noqa: E402
from page_support import end_processes_of_home, home_with_games, processes_of_home  # noqa: E402

APP_ID = "io.vorn.launcher"
EXE = "vorn-launcher"
# Each game's watcher, installed where the program looks for it.
WATCHER = Path("libexec") / EXE / "vorn-watcher"
# What the watcher must never link: it stays small and outlives the window.
WINDOW_LIBRARIES = ("libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libglib", "libgobject", "libgio")
VERSION = "0.1.0"
HICOLOR_SIZES = {"32x32": 32, "128x128": 128, "256x256": 256}
# Runtime packages the binary cannot work without; each must be a declared dependency.
REQUIRED_DEPENDS = ["libgtk-3-0", "libwebkit2gtk-4.1-0", "libc6", "ca-certificates"]
# The page's languages besides English, as the desktop entry and AppStream name them.
LANGUAGES = ["de", "es", "fr", "pl", "pt_BR", "ru"]
LICENSE = "GPL-3.0-or-later"


class Checker:
    def __init__(self) -> None:
        self.failures: list[str] = []

    def check(self, ok: bool, what: str, detail: str = "") -> bool:
        print(("ok   " if ok else "FAIL ") + what + ("" if ok or not detail else f"\n     {detail}"))
        if not ok:
            self.failures.append(what)
        return ok


def run(argv: list[str], **kw) -> subprocess.CompletedProcess:
    return subprocess.run(argv, capture_output=True, text=True, **kw)


def read_desktop(path: Path) -> dict[str, str]:
    parser = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return dict(parser["Desktop Entry"])


def check_desktop_entry(c: Checker, path: Path) -> dict[str, str]:
    res = run(["desktop-file-validate", str(path)])
    # desktop-file-validate prints hints and errors but exits 0 on hints only.
    c.check(res.returncode == 0 and "error:" not in res.stdout,
            f"desktop-file-validate {path.name}", res.stdout + res.stderr)
    entry = read_desktop(path)
    expected = {"Type": "Application", "Terminal": "false", "Categories": "Game;",
                "Icon": APP_ID, "StartupWMClass": EXE}
    for key, value in expected.items():
        c.check(entry.get(key) == value, f"desktop entry {key}={value}", f"found {entry.get(key)!r}")
    c.check(entry.get("Exec", "").split()[:1] == [EXE], f"desktop entry runs {EXE}",
            f"Exec={entry.get('Exec')!r}")
    for key in ("Name", "Comment"):
        missing = [lang for lang in LANGUAGES if not entry.get(f"{key}[{lang}]", "").strip()
                   or entry.get(f"{key}[{lang}]") == entry.get(key)]
        c.check(not missing, f"desktop entry has a translated {key} in every language", f"missing: {missing}")
    return entry


def check_metainfo(c: Checker, path: Path) -> None:
    res = run(["appstreamcli", "validate", "--no-net", "--pedantic", str(path)])
    c.check(res.returncode == 0, f"appstreamcli validate {path.name}", res.stdout + res.stderr)
    text = path.read_text(encoding="utf-8")
    c.check(f"<id>{APP_ID}</id>" in text, f"metainfo id is {APP_ID}")
    c.check(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in text,
            "metainfo launches the desktop entry")
    c.check(f'<release version="{VERSION}"' in text, f"metainfo lists release {VERSION}")
    c.check(f"<project_license>{LICENSE}</project_license>" in text, f"metainfo names the licence {LICENSE}")
    for tag in ("name", "summary"):
        missing = [lang for lang in LANGUAGES if f'<{tag} xml:lang="{lang}">' not in text]
        c.check(not missing, f"metainfo has a translated {tag} in every language", f"missing: {missing}")


def check_copyright(c: Checker, path: Path) -> None:
    """The machine-readable copyright file: the program under GPL-3+, the full text where Debian keeps it."""
    text = path.read_text(encoding="utf-8") if path.is_file() else ""
    c.check(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
            f"{path.name} is a machine-readable copyright file")
    c.check(re.search(r"^Files: \*\nCopyright: .+\nLicense: GPL-3\+$", text, re.M) is not None,
            f"{path.name} puts every file of the program under GPL-3+")
    c.check("/usr/share/common-licenses/GPL-3" in text, f"{path.name} points at the licence's full text")


def check_png(c: Checker, path: Path, size: int) -> None:
    try:
        got = icon_pack.png_size(path.read_bytes(), str(path))
    except (OSError, icon_pack.PackError) as err:
        c.check(False, f"{path} is a {size}px RGBA PNG", str(err))
        return
    c.check(got == (size, size), f"{path.name} is a {size}px RGBA PNG", f"found {got}")


def ico_entries(data: bytes) -> list[tuple[int, bytes]]:
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count == 0:
        raise ValueError("not an icon directory")
    out = []
    for i in range(count):
        w, h, _, _, planes, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        if offset + size > len(data):
            raise ValueError(f"entry {i} runs past the end of the file")
        blob = data[offset:offset + size]
        pw, ph = icon_pack.png_size(blob)
        if (w or 256, h or 256) != (pw, ph):
            raise ValueError(f"entry {i} says {w}x{h} but holds a {pw}x{ph} image")
        out.append((pw, blob))
    return out


def icns_entries(data: bytes) -> list[tuple[bytes, int]]:
    magic, total = struct.unpack_from(">4sI", data, 0)
    if magic != b"icns" or total != len(data):
        raise ValueError("bad icns header")
    out, pos = [], 8
    while pos < total:
        ostype, length = struct.unpack_from(">4sI", data, pos)
        if length < 8 or pos + length > total:
            raise ValueError(f"entry {ostype!r} has a bad length")
        pw, ph = icon_pack.png_size(data[pos + 8:pos + length])
        expected = [s for s, names in icon_pack.ICNS_TYPES.items() if ostype in names]
        if expected != [pw] or pw != ph:
            raise ValueError(f"entry {ostype!r} holds a {pw}x{ph} image")
        out.append((ostype, pw))
        pos += length
    return out


def check_source(c: Checker, source: Path) -> None:
    check_desktop_entry(c, source / "data" / f"{APP_ID}.desktop")
    check_metainfo(c, source / "data" / f"{APP_ID}.metainfo.xml")
    check_copyright(c, source / "data" / "copyright")
    gpl3 = Path("/usr/share/common-licenses/GPL-3")
    licence = source / "LICENSE"
    c.check(licence.is_file() and (not gpl3.is_file() or licence.read_bytes() == gpl3.read_bytes())
            and b"GNU GENERAL PUBLIC LICENSE\n                       Version 3, 29 June 2007" in licence.read_bytes(),
            "LICENSE holds the full text of the GPL, version 3")
    icons = source / "icons"
    for name, size in {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256}.items():
        check_png(c, icons / name, size)
    try:
        sizes = sorted(s for s, _ in ico_entries((icons / "icon.ico").read_bytes()))
        c.check({16, 32, 48, 256} <= set(sizes), "icon.ico holds 16, 32, 48 and 256 px", f"found {sizes}")
    except (OSError, ValueError, icon_pack.PackError) as err:
        c.check(False, "icon.ico is a valid icon file", str(err))
    try:
        types = icns_entries((icons / "icon.icns").read_bytes())
        sizes = sorted({s for _, s in types})
        c.check({16, 32, 128, 256, 512} <= set(sizes), "icon.icns holds 16 to 512 px", f"found {sizes}")
    except (OSError, ValueError, icon_pack.PackError) as err:
        c.check(False, "icon.icns is a valid icon file", str(err))
    # The window icon is compiled in as 32x32 RGBA: 4,096 bytes of pixels, each
    # row behind one filter byte once the image data is inflated.
    try:
        raw = zlib.decompress(b"".join(png_chunks((icons / "32x32.png").read_bytes(), b"IDAT")))
        c.check(len(raw) == 32 * (1 + 32 * 4), "32x32.png inflates to 4,096 bytes of RGBA pixels",
                f"{len(raw)} bytes with filter bytes")
    except (OSError, zlib.error) as err:
        c.check(False, "32x32.png image data inflates", str(err))


def png_chunks(data: bytes, kind: bytes) -> list[bytes]:
    out, pos = [], len(icon_pack.PNG_SIGNATURE)
    while pos + 8 <= len(data):
        length, ctype = struct.unpack_from(">I4s", data, pos)
        if ctype == kind:
            out.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    return out


# ---- the Debian package ------------------------------------------------------

def build_deb(c: Checker, build_dir: Path, work: Path) -> Path | None:
    config = build_dir / "CPackConfig.cmake"
    if not c.check(config.is_file(), "build tree has a CPack configuration", str(config)):
        return None
    out = work / "out"
    res = run(["cpack", "--config", str(config), "-G", "DEB", "-B", str(out)], cwd=build_dir)
    debs = sorted(out.glob("*.deb"))
    if not c.check(res.returncode == 0 and len(debs) == 1, "cpack builds one .deb",
                   res.stdout[-3000:] + res.stderr[-3000:]):
        return None
    c.check(debs[0].name == f"{EXE}_{VERSION}-1_amd64.deb", "package file name", debs[0].name)
    return debs[0]


def control_fields(deb: Path) -> dict[str, str]:
    text = run(["dpkg-deb", "--field", str(deb)], check=True).stdout
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def depends_names(depends: str) -> set[str]:
    names = set()
    for clause in depends.split(","):
        for alt in clause.split("|"):
            name = alt.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def owning_package(lib: str) -> str | None:
    candidates = [lib, os.path.realpath(lib)]
    # usrmerge: dpkg may know the file under /lib rather than /usr/lib or the reverse.
    for path in list(candidates):
        if path.startswith("/usr/lib/"):
            candidates.append(path[len("/usr"):])
        elif path.startswith("/lib/"):
            candidates.append("/usr" + path)
    for path in candidates:
        res = run(["dpkg-query", "--search", path])
        if res.returncode == 0 and res.stdout:
            return res.stdout.split(":", 1)[0].split(",")[0].strip()
    return None


def check_executable(c: Checker, exe: Path, shown: str, what: str, depends: set[str]) -> list[str]:
    """An installed executable: mode, kind, stripped, and every library it links found and declared.
    Gives the libraries it links directly."""
    mode = exe.stat().st_mode if exe.exists() else 0
    c.check(exe.is_file() and stat.S_IMODE(mode) == 0o755, f"{shown} is installed with mode 0755",
            oct(stat.S_IMODE(mode)))
    if not exe.is_file():
        return []
    kind = run(["file", "--brief", str(exe)]).stdout
    c.check("ELF 64-bit" in kind and "executable" in kind.lower(), f"{what} is an x86-64 ELF executable", kind)
    c.check("not stripped" not in kind, f"{what} is stripped", kind)
    ldd = run(["ldd", str(exe)]).stdout
    missing = [l.strip() for l in ldd.splitlines() if "not found" in l]
    c.check(not missing, f"every shared library {what} needs is found", "\n".join(missing))
    # Every library linked directly must come from a declared dependency.
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", run(["readelf", "-d", str(exe)]).stdout)
    paths = dict(re.findall(r"^\s*(\S+) => (\S+)", ldd, re.M))
    undeclared = []
    for lib in needed:
        pkg = owning_package(paths.get(lib, ""))
        if pkg is None or pkg not in depends:
            undeclared.append(f"{lib} ({pkg or 'no owner'})")
    c.check(bool(needed) and not undeclared, f"every library {what} links comes from a dependency",
            ", ".join(undeclared))
    return needed


def check_deb(c: Checker, deb: Path, root: Path, source: Path) -> None:
    fields = control_fields(deb)
    c.check(fields.get("Package") == EXE, "Package field", fields.get("Package", ""))
    c.check(fields.get("Version") == f"{VERSION}-1", "Version field", fields.get("Version", ""))
    c.check(fields.get("Architecture") == "amd64", "Architecture field", fields.get("Architecture", ""))
    c.check(fields.get("Section") == "games", "Section field", fields.get("Section", ""))
    synopsis, *extended = fields.get("Description", "").split("\n")
    c.check(bool(synopsis) and bool(extended), "Description has a synopsis and a long text", fields.get("Description", ""))
    malformed = [l for l in extended if not re.fullmatch(r" \S.*", l)]
    c.check(not malformed and all(synopsis not in l for l in extended),
            "long description lines are indented once and do not repeat the synopsis", "\n".join(extended))
    depends = depends_names(fields.get("Depends", ""))
    for name in REQUIRED_DEPENDS:
        c.check(name in depends, f"depends on {name}", f"Depends: {fields.get('Depends')}")

    listing = run(["dpkg-deb", "--contents", str(deb)], check=True).stdout.splitlines()
    bad_owner = [l for l in listing if l.split()[1] != "root/root"]
    c.check(not bad_owner, "every file is owned by root/root", "\n".join(bad_owner[:5]))
    outside = [l for l in listing if not re.search(r" \./(usr/.*)?$", l)]
    c.check(not outside, "everything installs under /usr", "\n".join(outside[:5]))

    shutil.rmtree(root, ignore_errors=True)
    run(["dpkg-deb", "-x", str(deb), str(root)], check=True)

    for installed, what in ((Path("usr") / "bin" / EXE, "the program"), (Path("usr") / WATCHER, "the watcher")):
        needed = check_executable(c, root / installed, f"/{installed}", what, depends)
        if what == "the watcher":
            window = [lib for lib in needed if lib.startswith(WINDOW_LIBRARIES)]
            c.check(not window, "the watcher links no GTK, WebKit or GLib", ", ".join(window))

    share = root / "usr" / "share"
    desktop = share / "applications" / f"{APP_ID}.desktop"
    if c.check(desktop.is_file(), f"desktop entry at /usr/share/applications/{APP_ID}.desktop"):
        entry = check_desktop_entry(c, desktop)
        c.check((root / "usr" / "bin" / entry.get("Exec", "").split(" ")[0]).is_file(),
                "the entry's Exec names the installed program")
        c.check(desktop.read_bytes() == (source / "data" / desktop.name).read_bytes(),
                "installed desktop entry is the source file")
    copyright_file = share / "doc" / EXE / "copyright"
    if c.check(copyright_file.is_file(), f"copyright file at /usr/share/doc/{EXE}/copyright"):
        check_copyright(c, copyright_file)
    metainfo = share / "metainfo" / f"{APP_ID}.metainfo.xml"
    if c.check(metainfo.is_file(), f"metainfo at /usr/share/metainfo/{APP_ID}.metainfo.xml"):
        check_metainfo(c, metainfo)
    for folder, size in HICOLOR_SIZES.items():
        icon = share / "icons" / "hicolor" / folder / "apps" / f"{APP_ID}.png"
        if c.check(icon.is_file(), f"hicolor {folder} icon installed"):
            check_png(c, icon, size)
    c.check((share / "icons" / "hicolor" / "scalable" / "apps" / f"{APP_ID}.svg").is_file(),
            "hicolor scalable icon installed")
    # The whole tree as a software centre sees it: entry, metainfo and icon agree.
    res = run(["appstreamcli", "validate-tree", "--no-net", str(root)])
    c.check(res.returncode == 0, "appstreamcli validate-tree on the unpacked root", res.stdout + res.stderr)


# ---- the running window ------------------------------------------------------

def start_xvfb() -> tuple[subprocess.Popen, str]:
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        proc.kill()
        raise RuntimeError("Xvfb did not report a display")
    return proc, f":{number}"


def find_window(env: dict[str, str], title: str, deadline: float) -> str | None:
    while time.monotonic() < deadline:
        tree = run(["xwininfo", "-root", "-tree"], env=env).stdout
        # GTK also names its unmapped client-leader window; the real one is viewable.
        for wid in re.findall(r"^\s*(0x[0-9a-f]+) \"" + re.escape(title) + r"\"", tree, re.M):
            if "Map State: IsViewable" in run(["xwininfo", "-id", wid], env=env).stdout:
                return wid
        time.sleep(0.2)
    return None


def check_window(c: Checker, root: Path, entry: dict[str, str]) -> None:
    exe = root / "usr" / "bin" / EXE
    xvfb, display = start_xvfb()
    try:
        # The program and its web process write into HOME until they are gone, so they are
        # stopped before the folder is removed.
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, DISPLAY=display, HOME=home, TMPDIR=home,
                       XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                       XDG_CACHE_HOME=f"{home}/.cache", NO_AT_BRIDGE="1")
            env.pop("WAYLAND_DISPLAY", None)
            app = subprocess.Popen([str(exe)], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
            try:
                check_running_window(c, app, env, entry)
            finally:
                stop_group(app)
    finally:
        xvfb.terminate()
        xvfb.wait()


def check_running_window(c: Checker, app: subprocess.Popen, env: dict[str, str], entry: dict[str, str]) -> None:
    window = find_window(env, EXE, time.monotonic() + 60)
    if not c.check(window is not None, "the unpacked program opens its window",
                   "" if app.poll() is None else (app.communicate()[1] or "")[-2000:]):
        return
    wm_class = run(["xprop", "-id", window, "WM_CLASS"], env=env).stdout
    classes = re.findall(r'"([^"]*)"', wm_class)
    c.check(entry.get("StartupWMClass") in classes,
            "the desktop entry's StartupWMClass matches the window's WM_CLASS", wm_class.strip())
    icon = run(["xprop", "-id", window, "-notype", "_NET_WM_ICON"], env=env).stdout
    c.check("Icon (32 x 32)" in icon, "the window carries a 32x32 icon", icon[:200])


def stop_group(app: subprocess.Popen) -> None:
    """Stops the program and every process it started (they share its process group)."""
    try:
        os.killpg(app.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        app.wait(timeout=10)
    except subprocess.TimeoutExpired:
        app.kill()
        app.wait()
    # Helpers such as the web process can outlive the main process for a moment.
    deadline = time.monotonic() + 10
    try:
        os.killpg(app.pid, signal.SIGKILL)
        while time.monotonic() < deadline:
            os.killpg(app.pid, 0)
            time.sleep(0.05)
    except ProcessLookupError:
        pass


# ---- installed with cmake --install -------------------------------------------

def cmake_install(c: Checker, build_dir: Path, prefix: Path) -> bool:
    """Installs the package's component of the build tree under `prefix`, as a packager would."""
    res = run(["cmake", "--install", str(build_dir), "--prefix", str(prefix), "--component", "launcher"])
    if not c.check(res.returncode == 0, "cmake --install of the launcher", res.stdout[-2000:] + res.stderr[-2000:]):
        return False
    ok = True
    for installed in (Path("bin") / EXE, WATCHER):
        path = prefix / installed
        ok = c.check(path.is_file() and os.access(path, os.X_OK), f"cmake --install puts an executable {installed}",
                     str(path)) and ok
    return ok


# ---- a game started from the installed program ----------------------------------

# The stand-in game writes down the program of the process it runs under, then leaves.
GAME = 'readlink /proc/$PPID/exe > "$HOME/ran-under"\necho "the stand-in game ran"\n'


def check_game_launch(c: Checker, exe: Path, watcher: Path, where: str) -> None:
    """Starts a stand-in game from the page of `exe` and checks it ran under `watcher`."""
    home = home_with_games({"game": GAME})
    app = None
    try:
        app = App.start(program=exe, home=home)
        instance = {"name": "game", "version": 38, "is_free_weekend": False, "path": str(home / "games" / "game")}
        answer = app.invoke("open_instance_command", {"instance": instance})
        c.check(answer == {"ok": None}, f"{where}: the page starts a game", str(answer))
        ran_under = home / "ran-under"
        try:
            wait_until(lambda: ran_under.exists() and ran_under.read_text().strip(), 30, "the game did not run")
        except AssertionError as error:
            c.check(False, f"{where}: the game runs", f"{error}\n{app.stderr()[-2000:]}")
            return
        c.check(ran_under.read_text().strip() == str(watcher.resolve()),
                f"{where}: the game runs under the installed watcher",
                f"under {ran_under.read_text().strip()!r}, not {str(watcher.resolve())!r}")
        log = home / ".vorn_launcher" / "logs" / "game" / "latest.log"
        times = home / ".vorn_launcher" / "time_played.json"
        try:
            wait_until(lambda: times.exists() and '"game"' in times.read_text() and not [
                pid for pid in processes_of_home(home) if os.path.basename(_exe_of(pid)) == "vorn-watcher"], 30,
                "the watcher did not end with its game")
            ended = True
        except AssertionError:
            ended = False
        c.check(ended, f"{where}: the watcher counts the game's time and ends with it")
        c.check(log.is_file() and log.read_text() == "the stand-in game ran\n", f"{where}: the watcher keeps the game's log",
                log.read_text() if log.is_file() else "no log")
    finally:
        if app is not None:
            app.stop()
        end_processes_of_home(home)
        shutil.rmtree(home, ignore_errors=True)


def _exe_of(pid: int) -> str:
    try:
        return os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return ""


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["data", "deb"])
    ap.add_argument("--source", type=Path, required=True)
    ap.add_argument("--build-dir", type=Path)
    ap.add_argument("--work", type=Path)
    args = ap.parse_args()
    c = Checker()
    if args.mode == "data":
        check_source(c, args.source)
    else:
        if not args.build_dir or not args.work:
            ap.error("deb needs --build-dir and --work")
        shutil.rmtree(args.work, ignore_errors=True)
        args.work.mkdir(parents=True)
        deb = build_deb(c, args.build_dir, args.work)
        if deb is not None:
            root = args.work / "root"
            check_deb(c, deb, root, args.source)
            desktop = root / "usr" / "share" / "applications" / f"{APP_ID}.desktop"
            if (root / "usr" / "bin" / EXE).is_file() and desktop.is_file():
                check_window(c, root, read_desktop(desktop))
            if (root / "usr" / "bin" / EXE).is_file():
                check_game_launch(c, root / "usr" / "bin" / EXE, root / "usr" / WATCHER, "from the .deb")
        prefix = args.work / "prefix"
        if cmake_install(c, args.build_dir, prefix):
            check_game_launch(c, prefix / "bin" / EXE, prefix / WATCHER, "after cmake --install")
    if c.failures:
        print(f"\n{len(c.failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
