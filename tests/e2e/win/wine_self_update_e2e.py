#!/usr/bin/env python3
"""The Windows launcher end to end under wine, against the Linux tools.

The Linux update-server serves a release on 127.0.0.1; launcher.exe --headless
(under wine) installs it, finds it up to date on the next start, and then
replaces itself through update.bat with a newer launcher.exe, which finishes
the session on its own. Before that, new launchers that do not run (not a
program, a program that crashes at start) are tried and never installed.

Usage: wine_self_update_e2e.py LINUX_BIN LAUNCHER_EXE CRASH_EXE WORK_DIR -- WINE...
CRASH_EXE is a Windows program that crashes as it starts.
LINUX_BIN holds update-server, publish and packsmith of a Linux build; WINE is
the command that runs a Windows program (with its environment).
"""
import hashlib
import os
import random
import shutil
import subprocess
import sys
import time

from wine_e2e_support import check, fail, linux_tool, start_update_server

LINUX_BIN, LAUNCHER_EXE, CRASH_EXE, WORK = sys.argv[1:5]
WINE = sys.argv[sys.argv.index("--") + 1:]


def tool(name, *args):
    linux_tool(LINUX_BIN, name, *args)


def launcher(install, *options, timeout=300):
    """Runs install/launcher.exe under wine in its folder; (exit code, output)."""
    result = subprocess.run([*WINE, os.path.join(install, "launcher.exe"), *options],
                            cwd=install, capture_output=True, timeout=timeout)
    output = (result.stdout + result.stderr).decode("utf-8", "replace")
    print(f"--- launcher.exe {' '.join(options)}: exit {result.returncode}\n{output}", flush=True)
    return result.returncode, output


def digest(path):
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


def wait_until(done, what, limit=180):
    deadline = time.monotonic() + limit
    while not done():
        if time.monotonic() > deadline:
            fail("waited " + str(limit) + " s for " + what)
        time.sleep(0.2)


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    game, release, install, stage = (os.path.join(WORK, d)
                                     for d in ("game", "release", "install", "stage"))
    for d in (game, release, install, stage):
        os.makedirs(d)

    # A game with a folder, a space and a non-ASCII letter in its names.
    rng = random.Random(19)
    files = {
        "game.exe": rng.randbytes(30000),
        os.path.join("data", "level 1.pak"): rng.randbytes(300000),
        os.path.join("data", "l\u00e4nd.txt"): "h\u00e9llo\r\n".encode() * 100,
    }

    def write_game():
        for name, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(game, name)), exist_ok=True)
            with open(os.path.join(game, name), "wb") as f:
                f.write(data)

    def expect_installed():
        for name, data in files.items():
            path = os.path.join(install, name)
            check(os.path.isfile(path), name + " not installed")
            check(digest(path) == hashlib.md5(data).hexdigest(), name + ": wrong digest")

    server, base = start_update_server(LINUX_BIN, release)
    try:

        # Launchers A (installed) and B (its newer version): the same program
        # with other settings bytes, so their digests differ.
        def make(name):
            os.makedirs(os.path.join(stage, name))
            path = os.path.join(stage, name, "launcher.exe")
            shutil.copy(LAUNCHER_EXE, path)
            tool("packsmith", "set", path, "--base-url", base, "--game-path", "game.exe",
                 "--shortcut-name", "", "--skip-shortcut", "1", "--backup", "0",
                 "--reserved", name)
            return path

        a, b = make("A"), make("B")
        check(digest(a) != digest(b), "A and B are the same bytes")
        shutil.copy(a, os.path.join(install, "launcher.exe"))

        # 1. A fresh installation: everything downloaded, every digest right.
        write_game()
        tool("publish", game, release, "--self", a, "--quiet")
        code, out = launcher(install, "--headless")
        check(code == 0, "first run failed")
        check("You may start the game" in out, "first run did not finish")
        expect_installed()
        data_dat = os.path.join(install, "data.dat")
        check(os.path.getsize(data_dat) == 8, "data.dat is not the 8-byte timestamp")

        # 2. The same release again: the quick check.
        code, out = launcher(install, "--headless")
        check(code == 0 and "All files are up to date" in out, "second run not up to date")

        exe = os.path.join(install, "launcher.exe")
        previous = exe + ".quarnel-previous"

        # 3. New launchers that do not run here: each is downloaded, tried,
        # refused with a box that says why, and removed; A updates the game.
        def not_a_program(path):
            with open(path, "wb") as f:
                f.write(b"these are no program's bytes\r\n" * 100)

        for name, make_bad, reason in (
                ("not a program", not_a_program, "(it cannot be started (cannot start "),
                ("crashes at start", lambda path: shutil.copy(CRASH_EXE, path), "(it crashed (0x")):
            bad = os.path.join(stage, name.replace(" ", "-"), "launcher.exe")
            os.makedirs(os.path.dirname(bad))
            make_bad(bad)
            time.sleep(1.1)  # a newer timestamp than the release before
            tool("publish", game, release, "--self", bad, "--quiet")
            code, out = launcher(install, "--headless")
            check(code == 0, name + ": A's session failed")
            check("The launcher update was not installed because it does not run on this "
                  "computer " + reason in out, name + ": no box with the reason")
            check(digest(exe) == digest(a), name + ": launcher.exe is no longer A")
            for left in (exe + ".new", previous, os.path.join(install, "update.bat")):
                check(not os.path.exists(left), name + ": " + left + " left behind")
            expect_installed()

        # 4. A release with launcher B and a changed game file: A downloads B,
        # B passes its trial, update.bat keeps A as launcher.exe.quarnel-previous,
        # puts B in place and starts it with A's options. B's first session
        # fails (the server lacks a file), so A stays until B has completed one.
        files[os.path.join("data", "level 1.pak")] = rng.randbytes(250000)
        write_game()
        time.sleep(1.1)
        tool("publish", game, release, "--self", b, "--quiet")
        # The changed file is missing on the server, so B's first session fails.
        lacking = os.path.join(release, "data", "level 1.pak.bz2")
        kept = lacking + ".kept"
        os.rename(lacking, kept)
        stored = open(data_dat, "rb").read()
        code, out = launcher(install, "--headless")
        check(code == 0, "the self-updating run failed")
        check("Downloading launcher.exe" in out, "A did not download the new launcher")
        wait_until(lambda: not os.path.exists(os.path.join(install, "update.bat")) and
                   os.path.isfile(exe) and digest(exe) == digest(b),
                   "update.bat to replace A by B")
        check(not os.path.exists(exe + ".new"), "launcher.exe.new left behind")
        check(os.path.isfile(previous) and digest(previous) == digest(a),
              "A not kept as launcher.exe.quarnel-previous")
        os.rename(kept, lacking)
        # B's own first session may still be ending: its lock is busy then.
        deadline = time.monotonic() + 60
        while True:
            code, out = launcher(install, "--headless")
            if code == 0 or "Another launcher" not in out or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        # Whichever of B's sessions found the file first installed it.
        check(code == 0 and ("You may start the game" in out or "All files are up to date" in out),
              "B's session did not install")
        check(open(data_dat, "rb").read() != stored, "data.dat not updated by B")
        check(not os.path.exists(previous), "A still kept after B's successful session")
        expect_installed()

        # 5. B's session was an ordinary one: B is up to date and a further
        # start finds nothing to do (B may still be ending: its lock is busy).
        deadline = time.monotonic() + 60
        while True:
            code, out = launcher(install, "--headless")
            if code == 0 or "Another launcher" not in out or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        check(code == 0 and "All files are up to date" in out, "B's installation not up to date")
        check(digest(exe) == digest(b), "launcher.exe is not B")
        check(not os.path.exists(os.path.join(install, "update.bat")), "update.bat left behind")
    finally:
        server.terminate()
        server.wait(10)
    print("PASSED", flush=True)


main()
