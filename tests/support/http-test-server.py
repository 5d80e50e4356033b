#!/usr/bin/env python3
"""A small HTTP server on 127.0.0.1 for the transfer tests (the Windows ones
run under wine against it).

  http-test-server.py start STATE   serve in the background; STATE gets
                                    "port closed-port pid tls-port" once it
                                    listens
  http-test-server.py stop STATE    end the server named in STATE

Paths: /bytes/N (N bytes of a fixed pattern, honours "Range: bytes=A-"),
/redirect (302 to /bytes/10), /missing (404), /echo (POST: tells what came),
/headers (an extra header), /silent (100 of 1000 bytes, then silence),
/drop (100 of 1000 bytes, then the connection closes).
The same paths over HTTPS on tls-port, with a self-signed certificate for the
name "quarnel.test" only (made with the openssl command at start).
"""
import http.server
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time


def pattern(n):
    return bytes((i * 7) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for at in range(0, len(body), 4096):
            self.wfile.write(body[at:at + 4096])
            self.wfile.flush()

    def part_then(self, then):
        self.send_response(200)
        self.send_header("Content-Length", "1000")
        self.end_headers()
        self.wfile.write(pattern(100))
        self.wfile.flush()
        if then == "silence":
            time.sleep(20)
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def do_GET(self):
        if self.path.startswith("/bytes/"):
            data = pattern(int(self.path[len("/bytes/"):]))
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes=") and wanted.endswith("-"):
                start = int(wanted[len("bytes="):-1])
                self.answer(206, data[start:],
                            [("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))])
            else:
                self.answer(200, data)
        elif self.path == "/redirect":
            self.answer(302, b"moved", [("Location", "/bytes/10")])
        elif self.path == "/headers":
            self.answer(200, b"ok", [("X-Quarnel", "one two")])
        elif self.path == "/silent":
            self.part_then("silence")
        elif self.path == "/drop":
            self.part_then("close")
        else:
            self.answer(404, b"nope")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        text = "POST %s %s %s" % (self.path, self.headers.get("Content-Type", ""), body.decode("latin-1"))
        self.answer(200, text.encode("latin-1"))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start(state):
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()
    server = Server(("127.0.0.1", 0), Handler)
    # A certificate no client trusts, for a name the tests never ask for.
    key, cert = state + ".key", state + ".crt"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=quarnel.test",
                    "-addext", "subjectAltName=DNS:quarnel.test"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    tls = Server(("127.0.0.1", 0), Handler)
    tls.socket = context.wrap_socket(tls.socket, server_side=True)
    if os.fork() != 0:
        for _ in range(200):
            if os.path.exists(state):
                return 0
            time.sleep(0.05)
        return 1
    os.setsid()
    # No inherited output: the test runner waits for those pipes to close.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    with open(state + ".tmp", "w") as out:
        out.write("%d %d %d %d\n" % (server.server_address[1], closed_port, os.getpid(),
                                      tls.server_address[1]))
    os.replace(state + ".tmp", state)
    threading.Thread(target=tls.serve_forever, daemon=True).start()
    server.serve_forever()
    return 0


def stop(state):
    try:
        with open(state) as f:
            pid = int(f.read().split()[2])
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError, IndexError):
        pass
    for name in (state, state + ".key", state + ".crt"):
        if os.path.exists(name):
            os.remove(name)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit(__doc__)
    if sys.argv[1] == "start" and os.path.exists(sys.argv[2]):
        stop(sys.argv[2])
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
