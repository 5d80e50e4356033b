#!/usr/bin/env python3
# The launchers' taskbar progress as dbus-monitor logged it (Update signals of
# com.canonical.Unity.LauncherEntry), one launcher per bus connection.
#
#   taskbar-signals.py cleared LOG      exit 0 once the launcher that showed
#                                       progress last has cleared it again
#   taskbar-signals.py check LOG APPS   exit 0 when every signal names one
#                                       desktop entry found in APPS, values are
#                                       whole percents sent only on a change,
#                                       and each launcher kept its pace
#
# The pace: a launcher sends at most ten value updates a second, each state
# change (progress shown or hidden) at once besides. Value updates and state
# changes are counted apart, so a second with several state changes is no
# fault. The monitor stamps a signal when it reads it, and a monitor held up
# on a busy machine reads a few late and close together; a window is allowed
# MONITOR_LAG of such bunching: at most 13 value updates within one second of
# stamps (ten a second over 1.3 s). A launcher without pacing sends hundreds.
import os
import re
import sys

PER_SECOND = 10
MONITOR_LAG = 0.3
LIMIT = int(PER_SECOND * (1.0 + MONITOR_LAG) + 1e-9)


class Signal:
    def __init__(self, time, sender):
        self.time, self.sender = time, sender
        self.uri = None
        self.props = {}

    @property
    def is_value(self):
        return "progress" in self.props


def read(log):
    signals, current, key = [], None, None
    for line in open(log, encoding="utf-8", errors="replace"):
        if not line.startswith(" "):
            current, key = None, None
            m = re.match(r"signal time=([0-9.]+) sender=(\S+) .*"
                         r"interface=com\.canonical\.Unity\.LauncherEntry; member=Update", line)
            if m:
                current = Signal(float(m.group(1)), m.group(2))
                signals.append(current)
            continue
        if current is None:
            continue
        m = re.match(r'\s+string "([^"]*)"', line)
        if m:
            if current.uri is None:
                current.uri = m.group(1)
            else:
                key = m.group(1)
            continue
        m = re.match(r"\s+(?:variant\s+)?(double|boolean)\s+(\S+)", line)
        if m and key is not None:
            current.props[key] = float(m.group(2)) if m.group(1) == "double" else m.group(2) == "true"
            key = None
    return signals


def cleared(signals):
    values = [s for s in signals if s.is_value]
    if not values:
        return False
    last = [s for s in signals if s.sender == values[-1].sender][-1]
    return not last.is_value and last.props.get("progress-visible") is False


def check(signals, apps):
    if not signals:
        return ["no progress signal seen"]
    faults = []
    start = signals[0].time
    uris = {s.uri for s in signals}
    if len(uris) != 1:
        faults.append(f"the signals name {len(uris)} entries: {sorted(map(str, uris))}")
    for uri in uris:
        name = (uri or "")[len("application://"):]
        if not (uri or "").startswith("application://") or not os.path.isfile(os.path.join(apps, name)):
            faults.append(f"{uri} names no file in {apps}")
    for sender in sorted({s.sender for s in signals}):
        own = [s for s in signals if s.sender == sender]
        values = [s for s in own if s.is_value]
        states = [s for s in own if not s.is_value]
        shown = None
        for s in own:
            if not s.is_value:
                if s.props.get("progress-visible") is False:
                    shown = None
                continue
            percent = s.props["progress"] * 100.0
            if not 0.0 <= percent <= 100.0 or abs(percent - round(percent)) > 1e-6:
                faults.append(f"launcher {sender}: value {s.props['progress']} is no whole percent")
            if shown is not None and round(percent) == shown:
                faults.append(f"launcher {sender}: {shown}% sent again at {s.time - start:.3f} s")
            shown = round(percent)
        busiest, at = 0, None
        for i, s in enumerate(values):
            n = sum(1 for v in values[i:] if v.time < s.time + 1.0)
            if n > busiest:
                busiest, at = n, s.time
        line = f"launcher {sender}: {len(values)} value updates, {len(states)} state changes"
        if at is not None:
            in_window = sum(1 for v in states if at <= v.time < at + 1.0)
            window = f"the second from {at - start:.3f} s to {at - start + 1.0:.3f} s of the log"
            line += f"; at most {busiest} value updates in one second ({window}, with {in_window} state changes)"
            if busiest > LIMIT:
                faults.append(f"launcher {sender} sent {busiest} value updates in {window}: "
                              f"it keeps to {PER_SECOND} a second, {LIMIT} in a window with "
                              f"{MONITOR_LAG} s of monitor lag allowed")
        print("   " + line)
    return faults


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "cleared":
        return 0 if cleared(read(sys.argv[2])) else 1
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        faults = check(read(sys.argv[2]), sys.argv[3])
        for fault in faults:
            print("   " + fault)
        return 1 if faults else 0
    sys.exit("usage: taskbar-signals.py cleared LOG | check LOG APPS")


if __name__ == "__main__":
    sys.exit(main())
