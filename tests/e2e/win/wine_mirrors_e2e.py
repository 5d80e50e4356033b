#!/usr/bin/env python3
"""The Windows launcher takes a release from its mirror when its base address is dead.

launcher.exe --headless (under wine) is set by packsmith to a base address
where nothing listens and one mirror, the Linux update-server on 127.0.0.1:
it says which server it uses and installs the release from it.

Usage: wine_mirrors_e2e.py LINUX_BIN LAUNCHER_EXE WORK_DIR -- WINE...
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys

from wine_e2e_support import check, linux_tool, start_update_server

LINUX_BIN, LAUNCHER_EXE, WORK = sys.argv[1:4]
WINE = sys.argv[sys.argv.index("--") + 1:]


def tool(name, *args):
    linux_tool(LINUX_BIN, name, *args)


def dead_address():
    """An address on 127.0.0.1 where nothing listens (a port just given back)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "http://127.0.0.1:%d/" % s.getsockname()[1]


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    game, release, install = (os.path.join(WORK, d) for d in ("game", "release", "install"))
    for d in (game, release, install):
        os.makedirs(d)
    files = {"game.exe": os.urandom(30000), os.path.join("data", "level 1.pak"): os.urandom(200000)}
    for name, data in files.items():
        os.makedirs(os.path.dirname(os.path.join(game, name)), exist_ok=True)
        with open(os.path.join(game, name), "wb") as f:
            f.write(data)
    tool("publish", game, release, "--quiet")

    server, mirror = start_update_server(LINUX_BIN, release)
    try:

        exe = os.path.join(install, "launcher.exe")
        shutil.copy(LAUNCHER_EXE, exe)
        tool("packsmith", "set", exe, "--base-url", dead_address(), "--mirror", mirror,
             "--game-path", "game.exe", "--shortcut-name", "", "--skip-shortcut", "1",
             "--backup", "0")
        result = subprocess.run([*WINE, exe, "--headless"], cwd=install, capture_output=True,
                                timeout=300, env={**os.environ, "QUARNEL_RETRY_DELAYS": "0.05"})
        out = (result.stdout + result.stderr).decode("utf-8", "replace")
        print(f"--- launcher.exe --headless: exit {result.returncode}\n{out}", flush=True)
        check(result.returncode == 0, "the session failed")
        check("Downloading from " + mirror in out, "the mirror in use is not named")
        check("You may start the game" in out, "the session did not finish")
        for name, data in files.items():
            with open(os.path.join(install, name), "rb") as f:
                check(hashlib.md5(f.read()).digest() == hashlib.md5(data).digest(),
                      name + ": not installed whole")
    finally:
        server.terminate()
        server.wait(10)
    print("PASSED", flush=True)


main()
