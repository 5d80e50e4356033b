#!/usr/bin/env python3
"""Holds COUNT slow connections to 127.0.0.1:PORT for SECONDS: each sends the
start of a request and then one header byte every GAP seconds, and opens
again as soon as the server closes it, as a slow or hostile client would.
Prints how many connections it opened in all and how many were open at the end."""
import selectors
import socket
import sys
import time

port, count, seconds = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
gap = float(sys.argv[4]) if len(sys.argv) > 4 else 3.0
sel = selectors.DefaultSelector()
opened = 0


class Slow:
    def __init__(self):
        global opened
        self.sock = socket.socket()
        self.sock.setblocking(False)
        try:
            self.sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        opened += 1
        self.pending = b"GET /files.xml HTTP/1.1\r\nHost: slow\r\nX-Slow: "
        self.due = 0.0
        sel.register(self.sock, selectors.EVENT_READ, self)

    def reopen(self):
        sel.unregister(self.sock)
        self.sock.close()
        self.__init__()


conns = [Slow() for _ in range(count)]
end = time.monotonic() + seconds
while time.monotonic() < end:
    # A readable socket is an answer (a refusal) or the server's close: reopen.
    for key, _ in sel.select(timeout=0.05):
        c = key.data
        try:
            data = c.sock.recv(4096)
        except (BlockingIOError, InterruptedError):
            continue
        except OSError:
            data = b""
        if not data:
            c.reopen()
    now = time.monotonic()
    for c in conns:
        if now < c.due:
            continue
        try:
            c.sock.send(c.pending if c.pending else b"a")
            c.pending = b""
            c.due = now + gap
        except (BlockingIOError, InterruptedError):
            pass
        except OSError:
            c.reopen()
alive = 0
for c in conns:
    try:
        c.sock.send(b"a")
        alive += 1
    except OSError:
        pass
    c.sock.close()
print(f"slow connections opened: {opened}, open at the end: {alive}")
