#!/usr/bin/env python3
"""The launcher's Win32 window end to end under wine, on Xvfb with openbox.

The Linux update-server serves a release; launcher.exe (a GUI program, its
window composed from the skin) installs it and shows "You may start the
game", read from a second process through MSAA (window_probe). Then: the
desktop shortcut is a .lnk to the launcher; a second launcher.exe raises the
first and exits; the language switch turns names and status to Arabic; Full
check runs a session again; Start by a mouse click and by the keyboard start
the game (process_probe) with a launch token, Tab and Shift+Tab moving the
focus outline on the screen; the close during a big file's
download ends the launcher with exit code 0, keeping the file's part, and the
next start goes on from it (a range request).

Usage: wine_window_e2e.py LINUX_BIN LAUNCHER_EXE PROBE_EXE GAME_EXE WORK -- WINE...
With QUARNEL_SCREENSHOTS=DIR, screenshots of the screen go to DIR.
"""
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

LINUX_BIN, LAUNCHER_EXE, PROBE_EXE, GAME_EXE, WORK = sys.argv[1:6]
EMULATOR = sys.argv[sys.argv.index("--") + 1:]
SHOTS = os.environ.get("QUARNEL_SCREENSHOTS", "")
SHORTCUT = "Play Qu\u00e4rnel 100%"


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def wait_until(done, what, limit=120):
    deadline = time.monotonic() + limit
    while True:
        result = done()
        if result:
            return result
        if time.monotonic() > deadline:
            fail("waited " + str(limit) + " s for " + what)
        time.sleep(0.3)


def wine_command():
    """The build's wine command with its own prefix, home and display."""
    command, env = [], dict(os.environ)
    args = list(EMULATOR)
    if args and os.path.basename(args[0]) == "env":
        args = args[1:]
    while args and (args[0] == "-u" or "=" in args[0]):
        if args[0] == "-u":
            env.pop(args[1], None)
            args = args[2:]
            continue
        key, value = args[0].split("=", 1)
        env[key] = value
        args = args[1:]
    command = args
    return command, env


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    home, prefix = os.path.join(WORK, "home"), os.path.join(WORK, "prefix")
    game, release, install = (os.path.join(WORK, d) for d in ("game", "release", "install"))
    for d in (home, game, release, install, os.path.join(home, "Desktop")):
        os.makedirs(d)
    wine, env = wine_command()
    base_prefix = env["WINEPREFIX"]
    # A prefix of this test's own: the build's, hard-linked (the registry copied,
    # since the wine server rewrites it), its desktop folder this test's.
    subprocess.run(["cp", "-al", base_prefix, prefix], check=True)
    for reg in ("system.reg", "user.reg", "userdef.reg"):
        path = os.path.join(prefix, reg)
        if os.path.exists(path):
            os.unlink(path)
            shutil.copy(os.path.join(base_prefix, reg), path)
    users = os.path.join(prefix, "drive_c", "users")
    for user in os.listdir(users):
        for folder in ("Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Templates"):
            link = os.path.join(users, user, folder)
            if os.path.islink(link):
                os.unlink(link)
                os.symlink(os.path.join(home, folder if folder == "Desktop" else "."), link)
    env.update(WINEPREFIX=prefix, HOME=home, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    display = None
    processes = []

    def start(args, **kw):
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)
        processes.append(p)
        return p

    try:
        # Room for the window at 200% when screenshots are taken.
        screen = "1800x1300x24" if SHOTS else "1024x768x24"
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", screen,
                                 "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        processes.append(xvfb)
        display = ":" + xvfb.stdout.readline().strip()
        env["DISPLAY"] = display
        start(["openbox", "--sm-disable"], env=env)
        if shutil.which("xcompmgr"):
            start(["xcompmgr"], env=env)

        def run(*args, cwd=None, timeout=60):
            return subprocess.run([*wine, *args], cwd=cwd, env=env, capture_output=True,
                                  timeout=timeout)

        def probe(*args):
            try:
                r = run(PROBE_EXE, *args, timeout=30)
            except subprocess.TimeoutExpired:
                return -1, ""
            return r.returncode, r.stdout.decode("utf-8", "replace")

        def tree():
            code, out = probe("tree")
            if code != 0:
                return None
            lines = [l.split("\t") for l in out.splitlines() if l]
            window = [int(v) for v in lines[0][1:5]]
            return window, {int(l[0]): l for l in lines[1:]}

        def status(t):
            return t[1][12][3]  # the status text (after the 11 buttons)

        def shot(name, window=None, folder=SHOTS):
            """The screen, or the window (x, y, width, height) with a margin of 20 px."""
            if folder:
                os.makedirs(folder, exist_ok=True)
                crop = []
                if window:
                    x, y, w, h = window
                    crop = ["-crop", "%dx%d+%d+%d" % (w + 40, h + 40, max(0, x - 20), max(0, y - 20)),
                            "+repage"]
                subprocess.run(["import", "-display", display, "-window", "root", *crop,
                                os.path.join(folder, name)], check=False)

        def screen_strip(x, y, width, height):
            """The colours of a rectangle of the screen, RRGGBB each."""
            r = subprocess.run(["import", "-display", display, "-window", "root", "-crop",
                                "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8", "txt:-"],
                               capture_output=True, text=True, check=False)
            return [c.upper() for c in re.findall(r"#([0-9A-Fa-f]{6})\b", r.stdout)]

        def xdo(*args):
            subprocess.run(["xdotool", *args], env=env, check=False, timeout=30)

        # The release: the game stand-in and a data file big enough to show progress.
        shutil.copy(GAME_EXE, os.path.join(game, "game.exe"))
        os.makedirs(os.path.join(game, "data"))
        with open(os.path.join(game, "data", "level 1.pak"), "wb") as f:
            f.write(random.Random(5).randbytes(3_000_000))
        server = subprocess.Popen([os.path.join(LINUX_BIN, "update-server"), "--root", release,
                                   "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        processes.append(server)
        line = server.stdout.readline().strip()
        check(line.startswith("listening on 127.0.0.1:"), "update-server did not start: " + line)
        base = "http://127.0.0.1:" + line.rsplit(":", 1)[1] + "/"
        # The access log, read as it comes (a full pipe would stall the server).
        served = []

        def read_log():
            for entry in server.stdout:
                served.append(entry)

        threading.Thread(target=read_log, daemon=True).start()
        launcher = os.path.join(install, "launcher.exe")
        shutil.copy(LAUNCHER_EXE, launcher)
        r = subprocess.run([os.path.join(LINUX_BIN, "packsmith"), "set", launcher, "--base-url",
                            base, "--game-path", "game.exe", "--shortcut-name", SHORTCUT,
                            "--skip-shortcut", "0", "--backup", "0"], capture_output=True, text=True)
        check(r.returncode == 0, "packsmith set: " + r.stdout + r.stderr)
        r = subprocess.run([os.path.join(LINUX_BIN, "publish"), game, release, "--quiet"],
                           capture_output=True, text=True)
        check(r.returncode == 0, "publish: " + r.stdout + r.stderr)

        def open_launcher(extra_env=None):
            p = subprocess.Popen([*wine, launcher], cwd=install, env={**env, **(extra_env or {})},
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            processes.append(p)
            return p

        # 1. The window installs the release and says so; names through MSAA.
        # For a screenshot while downloading, the first session is slowed down.
        first = open_launcher({"QUARNEL_MAX_SPEED": "100K"} if SHOTS else None)
        if SHOTS:
            deadline = time.monotonic() + 120
            while time.monotonic() < deadline:
                t = tree()
                if t and "Downloading" in status(t) and t[1][13][4] not in ("", "0%"):
                    shot("win-downloading.png", t[0])
                    break
                time.sleep(0.5)
            else:
                print("no screenshot while downloading: the download was not seen", flush=True)
        # The status comes first, then the buttons are enabled.
        t = wait_until(lambda: (lambda t: t if t and "You may start the game" in status(t) and
                                int(t[1][1][2]) & 1 == 0 else None)(tree()),
                       "the window to show \"You may start the game\"", limit=300)
        check(os.path.isfile(os.path.join(install, "data", "level 1.pak")), "data not installed")
        names = {t[1][i][3] for i in t[1]}
        check({"Start", "Full check", "Close", "Minimise", "Website"} <= names,
              "accessible names: " + repr(sorted(names)))
        check(t[1][1][1] == "43" and t[1][1][2] != "-1" and int(t[1][1][2]) & 1 == 0,
              "Start is no enabled push button: " + repr(t[1][1]))
        check(t[1][13][4] == "100%", "total bar value: " + repr(t[1][13]))
        check(t[0][2] == 800 and t[0][3] == 600, "window size " + repr(t[0]))
        shot("win-up-to-date.png", t[0])

        # 2. The desktop shortcut: a .lnk to this launcher, working in its folder.
        lnk = os.path.join(home, "Desktop", SHORTCUT + ".lnk")
        check(os.path.isfile(lnk), "no shortcut " + lnk + ": " + repr(os.listdir(os.path.join(home, "Desktop"))))
        code, out = probe("link", "Z:" + lnk.replace("/", "\\"))
        target, folder, description = (out.splitlines() + ["", "", ""])[:3]
        check(code == 0 and target.lower() == ("Z:" + launcher.replace("/", "\\")).lower() and
              folder.lower() == ("Z:" + install.replace("/", "\\") + "\\").lower() and
              description == "Play Quarnel", "shortcut reads " + repr(out))

        # 3. A second launcher in this installation raises the first and exits.
        check(probe("press", "10")[0] == 0, "Minimise not pressed")
        wait_until(lambda: probe("iconic")[1].strip() == "1", "the window to minimise", limit=20)
        second = run(launcher, cwd=install, timeout=60)
        check(second.returncode == 0, "second launcher exit " + str(second.returncode))
        check(first.poll() is None, "the first launcher ended")
        wait_until(lambda: probe("iconic")[1].strip() == "0", "the first window to come back", limit=20)

        # 4. The language switch: Arabic names and status.
        check(probe("press", "9")[0] == 0, "second language not pressed")
        t = wait_until(lambda: (lambda t: t if t and t[1][1][3] == "\u0627\u0628\u062f\u0623" else None)(tree()),
                       "Arabic names", limit=20)
        check(t[1][2][3] == "\u0641\u062d\u0635 \u0643\u0627\u0645\u0644", "Full check in Arabic: " + repr(t[1][2]))
        check(any("\u0600" <= c <= "\u06ff" for c in status(t)), "status not Arabic: " + repr(status(t)))
        shot("win-arabic.png", t[0])
        check(probe("press", "8")[0] == 0, "English not pressed")
        wait_until(lambda: (lambda t: t and t[1][1][3] == "Start")(tree()), "English names", limit=20)

        # 5. Full check: a session again, ending where it began.
        # A small release is checked faster than a probe looks, so the check is
        # seen by its end: the status before it was "You may start the game".
        check("You may start the game" in status(tree()), "status changed before the full check")
        check(probe("press", "2")[0] == 0, "Full check not pressed")
        wait_until(lambda: (lambda t: t and "All files are up to date" in status(t) and
                            int(t[1][1][2]) & 1 == 0)(tree()),
                   "the full check to end with \"All files are up to date\"", limit=120)

        # 6. Start by a mouse click: the game starts with a token, the launcher ends.
        report = os.path.join(install, "report")
        window, _ = tree()
        xdo("mousemove", str(window[0] + 525 + 99), str(window[1] + 423 + 20))
        time.sleep(0.3)
        xdo("click", "1")
        wait_until(lambda: os.path.isfile(report) and os.path.getsize(report) > 0,
                   "the game to start from the click", limit=60)
        lines = open(report, encoding="utf-8").read().splitlines()
        check(len(lines) >= 3 and lines[2] not in ("", "unset"), "no token: " + repr(lines))
        first.wait(60)
        check(first.returncode == 0, "launcher exit " + str(first.returncode))

        # 7. Start by the keyboard: Tab to Start, Enter.
        os.unlink(report)
        third = open_launcher()
        wait_until(lambda: (lambda t: t and "up to date" in status(t) and
                            int(t[1][1][2]) & 1 == 0)(tree()),
                   "the window to find the game up to date", limit=120)
        window, _ = tree()
        xdo("mousemove", str(window[0] + 300), str(window[1] + 460))
        xdo("click", "1")  # a click on the artwork hands the window the keyboard
        time.sleep(0.5)
        # The focus outline, read off the screen: a dotted line whose every
        # third dot is white runs along the focused button's top edge.
        edges = {"Start": (525, 423, 198), "Full check": (571, 479, 105)}

        def outlined(button):
            x, y, width = edges[button]
            strip = screen_strip(window[0] + x - 4, window[1] + y - 2, width + 8, 5)
            return strip.count("FFFFFF") >= width // 6

        check(not outlined("Start") and not outlined("Full check"), "an outline before Tab")
        xdo("key", "Tab")  # the first control in keyboard order: Start
        wait_until(lambda: outlined("Start"), "the outline on Start", limit=20)
        check(not outlined("Full check"), "the outline on Full check too")
        shot("win-focus.png", window)
        xdo("key", "Tab")
        wait_until(lambda: outlined("Full check") and not outlined("Start"),
                   "the outline to move to Full check", limit=20)
        xdo("key", "shift+Tab")
        wait_until(lambda: outlined("Start") and not outlined("Full check"),
                   "the outline back on Start", limit=20)
        xdo("key", "Return")
        wait_until(lambda: os.path.isfile(report) and os.path.getsize(report) > 0,
                   "the game to start from the keyboard", limit=60)
        third.wait(60)
        check(third.returncode == 0, "launcher exit " + str(third.returncode))

        # 8. The close during a big file's download: the window goes, the
        # transfer stops, the launcher ends with 0 and keeps the file's part;
        # the next start goes on from it with a range request.
        big = random.Random(8).randbytes(12 * 1024 * 1024)  # its stream gets a GET of its own
        with open(os.path.join(game, "data", "big.pak"), "wb") as f:
            f.write(big)
        r = subprocess.run([os.path.join(LINUX_BIN, "publish"), game, release, "--quiet"],
                           capture_output=True, text=True)
        check(r.returncode == 0, "publish: " + r.stdout + r.stderr)
        target = os.path.join(install, "data", "big.pak")
        record = target + ".quarnel-resume"
        # Slow enough that the close comes long before the end; only the time
        # to the first blocks is spent at this speed.
        closing = open_launcher({"QUARNEL_MAX_SPEED": "256K"})
        wait_until(lambda: os.path.isfile(record), "the big file's first blocks", limit=120)
        check(probe("press", "11")[0] == 0, "Close not pressed")
        closing.wait(60)
        check(closing.returncode == 0, "launcher exit after the close " + str(closing.returncode))
        check(not os.path.exists(target), "the big file was finished before the close")
        part = target + ".quarnel-part"
        check(os.path.isfile(record) and os.path.isfile(part) and os.path.getsize(part) > 0,
              "no part kept: " + repr(os.listdir(os.path.dirname(target))))
        ranged = re.compile(r'"[^"]*big\.pak\.bz2" 206 ')
        check(not any(ranged.search(l) for l in served), "a range request before the resume")
        resumed = open_launcher()
        wait_until(lambda: (lambda t: t and "You may start the game" in status(t))(tree()),
                   "the next start to finish the big file", limit=180)
        check(any(ranged.search(l) for l in served),
              "the big file was not resumed: " + repr([l for l in served if "big.pak" in l]))
        with open(target, "rb") as f:
            check(hashlib.md5(f.read()).digest() == hashlib.md5(big).digest(),
                  "the resumed big file differs")
        check(not os.path.exists(part) and not os.path.exists(record), "part or record left")
        check(probe("press", "11")[0] == 0, "Close not pressed when idle")
        resumed.wait(60)
        check(resumed.returncode == 0, "launcher exit after an idle close " + str(resumed.returncode))

        # 9. Screenshots only: the window on a screen scaled to 200%.
        if SHOTS:
            for key in ("HKCU\\Control Panel\\Desktop", "HKCC\\Software\\Fonts"):
                run("reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "192", "/f")
            scaled = open_launcher()
            t = wait_until(lambda: (lambda t: t if t and "up to date" in status(t) else None)(tree()),
                           "the window at 200%", limit=120)
            print("window at 200%:", t[0], flush=True)
            shot("win-200-percent.png", t[0])
            probe("press", "11")
            scaled.wait(60)
    except SystemExit:
        if display:
            shot("failure.png", folder=WORK)
            print("the screen at the failure: " + os.path.join(WORK, "failure.png"), flush=True)
            for p in processes:
                if p.args and p.args[-1].endswith("launcher.exe") and p.poll() is not None:
                    # A game it started may hold the pipe open: read what is there.
                    try:
                        out, _ = p.communicate(timeout=5)
                        print("launcher output:", out.decode("utf-8", "replace"))
                    except subprocess.TimeoutExpired:
                        pass
        raise
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["wineserver", "-k"], env=env, check=False)
    print("PASSED", flush=True)


main()
