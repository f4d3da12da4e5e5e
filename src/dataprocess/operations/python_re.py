"""Python's re for the regex patterns the core's engine cannot run with Python's meaning, run in a
child process.

In this process re would hold the GIL for a whole match, with no limit: a catastrophic pattern
would freeze the window and ignore cancel. The `regex` package, which has a timeout and can release
the GIL, was measured as the alternative and gives other results than re (its own Unicode version
for \\w, its own case folding: 3 of 16 such patterns differed over the BMP's first 12,000
characters), so the child runs re itself. Each cell costs a round trip to the child, paid only by
these patterns; the core runs every other one, each match bounded by PCRE2's limits."""
import pickle
import queue
import subprocess
import sys
import threading
import time
from typing import Callable, Optional, Tuple

# A cell that re has not finished after this long is too complex for it (PCRE2 gives up on such
# cells after some 50 ms).
CELL_SECONDS = 2.0
# How often cancel is checked while the child works.
POLL_SECONDS = 0.05

_CHILD = """
import pickle, re, sys
pattern = re.compile(pickle.load(sys.stdin.buffer))
while True:
    try:
        replacement, cell = pickle.load(sys.stdin.buffer)
    except EOFError:
        break
    pickle.dump(pattern.subn(replacement, cell), sys.stdout.buffer)
    sys.stdout.buffer.flush()
"""


class PatternInChild:
    """`subn(replacement, cell)` as re.Pattern's, or None for a cell that re cannot finish in
    CELL_SECONDS (the core then fails the file there). `waiting()` is called while the child
    works and may raise (cancel), which stops the child. The child starts at the first cell;
    close() ends it."""

    def __init__(self, pattern: str, waiting: Callable[[], None]):
        self._pattern, self._waiting = pattern, waiting
        self._process: Optional[subprocess.Popen] = None
        self._results: "queue.Queue[Optional[Tuple[str, int]]]" = queue.Queue()

    def _start(self) -> subprocess.Popen:
        process = subprocess.Popen([sys.executable, "-c", _CHILD], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        pickle.dump(self._pattern, process.stdin)
        # Read by a thread, so that the wait below can time out on every system (no select on
        # Windows pipes) and releases the GIL.
        threading.Thread(target=self._read, args=(process.stdout, self._results), daemon=True).start()
        return process

    @staticmethod
    def _read(stream, results) -> None:
        try:
            while True:
                results.put(pickle.load(stream))
        except (EOFError, OSError, ValueError, pickle.UnpicklingError):
            results.put(None)  # the child ended: no answer for the cell

    def subn(self, replacement: str, cell: str) -> Optional[Tuple[str, int]]:
        if self._process is None:
            self._process = self._start()
        pickle.dump((replacement, cell), self._process.stdin)
        self._process.stdin.flush()
        deadline = time.monotonic() + CELL_SECONDS
        while True:
            try:
                return self._results.get(timeout=POLL_SECONDS)
            except queue.Empty:
                pass
            if time.monotonic() >= deadline:
                self.close()
                return None
            try:
                self._waiting()
            except BaseException:
                self.close()
                raise

    def close(self) -> None:
        if self._process is not None:
            self._process.kill()
            self._process.wait()
            for stream in (self._process.stdin, self._process.stdout):
                try:
                    stream.close()
                except OSError:  # the child's end of a pipe it was reading is gone
                    pass
            self._process = None
            self._results = queue.Queue()  # a killed child's reader thread may still put its end
