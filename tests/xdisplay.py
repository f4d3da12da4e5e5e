"""Starting a private Xvfb display, for the tests and the benchmark scripts."""
import os
import subprocess


def start_xvfb():
    """Starts Xvfb on a free display and points DISPLAY at it; returns the server process."""
    read_end, write_end = os.pipe()
    # The server is not under test: without the sanitizer runtimes a sanitizer run preloads (under
    # ThreadSanitizer's, its keymap compiler fails and the server does not start).
    env = {key: value for key, value in os.environ.items() if key != "LD_PRELOAD"}
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    os.close(write_end)
    with os.fdopen(read_end) as reader:
        number = reader.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + number
    return server
