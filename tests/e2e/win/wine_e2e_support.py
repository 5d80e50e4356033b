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
