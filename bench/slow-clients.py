#!/usr/bin/env python3
"""Holds COUNT slow connections to 127.0.0.1:PORT for SECONDS: each sends the
start of a request and then one header byte every GAP seconds, and opens
again when the server closes it, as a slow or hostile client would.
Prints how many connections it opened in all and how many were open at the end."""
import selectors
import socket
import sys
import time

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
gap = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
opened = 0


def connect():
    global opened
    s = socket.socket()
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    opened += 1
    return [s, b"GET /files.xml HTTP/1.1\r\nHost: slow\r\nX-Slow: ", 0.0]


conns = [connect() for _ in range(count)]
end = time.monotonic() + seconds
while time.monotonic() < end:
    now = time.monotonic()
    for c in conns:
        s, pending, due = c
        if now < due:
            continue
        try:
            data = pending if pending else b"a"
            s.send(data)
            c[1] = b""
            c[2] = now + gap
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            s.close()
            c[:] = connect()
    time.sleep(0.05)
alive = 0
for s, _, _ in conns:
    try:
        s.send(b"a")
        alive += 1
    except OSError:
        pass
    s.close()
print(f"slow connections opened: {opened}, open at the end: {alive}")
