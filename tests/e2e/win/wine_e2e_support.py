"""What the wine end-to-end scripts share: failing with a message, and running
the Linux tools (publish, packsmith) of the build named on the command line."""
import os
import subprocess
import sys


def fail(message):
    print("FAILED: " + message, flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def linux_tool(linux_bin, name, *args):
    """Runs LINUX_BIN/name with args; fails the test with its output when it fails."""
    result = subprocess.run([os.path.join(linux_bin, name), *args], capture_output=True,
                            text=True, timeout=120)
    check(result.returncode == 0, f"{name} {' '.join(args)}: {result.stdout}{result.stderr}")


def start_update_server(linux_bin, release):
    """Starts LINUX_BIN/update-server on a free port of 127.0.0.1 serving `release`;
    (the process, its base address ending in "/"). The caller stops the process."""
    server = subprocess.Popen([os.path.join(linux_bin, "update-server"), "--root", release,
                               "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline().strip()
    prefix = "listening on 127.0.0.1:"
    if not line.startswith(prefix):
        server.terminate()
        server.wait(10)
        fail("update-server did not start: " + line)
    return server, "http://127.0.0.1:" + line[len(prefix):] + "/"
