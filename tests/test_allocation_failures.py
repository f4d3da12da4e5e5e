"""The module's own C++ allocations failing: a preloaded malloc fails the n-th call made from inside
the module's shared object (the caller found with dladdr), for each n until a run needs no more.
The interpreter's own allocations are left alone, which _testcapi.set_nomemory cannot do, and
which would never reach C++ `new` anyway. Each run must end in a clean MemoryError carrying the
module's traceback entry, or get through: never an abort."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from conftest import module_dir

SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t size);

static long fail_at;  /* 0: count only */
static long calls, failed;
static __thread int inside;

__attribute__((constructor)) static void arm(void) {
    const char* n = getenv("FAIL_MODULE_MALLOC_AT");
    fail_at = n ? atol(n) : 0;
}

void* malloc(size_t size) {
    if (fail_at >= 0 && !inside) {
        inside = 1;
        Dl_info info;
        void* caller = __builtin_return_address(0);
        int from_module = dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, "/DataProcessUi.");
        inside = 0;
        if (from_module && ++calls == fail_at) {
            ++failed;
            errno = ENOMEM;
            return NULL;
        }
    }
    return __libc_malloc(size);
}

long module_malloc_calls(void) { return calls; }
long module_malloc_failures(void) { return failed; }
"""

# Import, build a window (createUI's locals), fail a hook's argument check and createUI once each
# (the first entries of their kind), rebuild the window; report how far it got.
CHILD = """
import ctypes, json, traceback
shim = ctypes.CDLL(None)

def entries(error):
    return [e.name for e in traceback.extract_tb(error.__traceback__) if e.filename == "DataProcessUi.py"]

step = "import"
try:
    import DataProcessUi
    step = "window"
    window = DataProcessUi.MyFrame()
    step = "argument check"
    try:
        window.on_btnMerge_click()
    except TypeError as error:
        assert entries(error) == ["DataProcessUi.MyFrame.on_btnMerge_click"], entries(error)
    step = "createUI failure"
    tk = DataProcessUi.tk
    del DataProcessUi.tk
    try:
        window.createUI()
    except NameError as error:
        assert entries(error) == ["DataProcessUi.MyFrame.createUI"], entries(error)
    finally:
        DataProcessUi.tk = tk
    step = "createUI again"
    window.createUI()
    window.destroy()
    outcome = "ok"
except MemoryError as error:
    outcome = ["MemoryError", step, entries(error)]
print(json.dumps({"outcome": outcome, "calls": shim.module_malloc_calls(), "failed": shim.module_malloc_failures()}))
"""

# Where each step's MemoryError comes from: the entries it must carry.
ENTRIES = {
    "import": ["init DataProcessUi"],
    "window": ["DataProcessUi.MyFrame.__init__", "DataProcessUi.MyFrame.createUI"],
    "createUI failure": ["DataProcessUi.MyFrame.createUI"],
    "createUI again": ["DataProcessUi.MyFrame.createUI"],
}

MAX_RUNS = 40


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    if "libasan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("AddressSanitizer's malloc comes first in the preload list and hides the shim's")
    folder = tmp_path_factory.mktemp("shim")
    (folder / "shim.c").write_text(SHIM)
    library = folder / "shim.so"
    subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", str(library), str(folder / "shim.c"), "-ldl"], check=True)
    return str(library)


def run_failing(shim, n):
    env = dict(os.environ, PYTHONPATH=module_dir(), LD_PRELOAD=shim, FAIL_MODULE_MALLOC_AT=str(n))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD)], env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, "n=%d: exit %d\n%s" % (n, done.returncode, done.stderr[-3000:])
    return json.loads(done.stdout.strip().splitlines()[-1])


@pytest.mark.slow
def test_every_failing_module_allocation_raises_MemoryError(shim):
    counted = run_failing(shim, 0)
    assert counted["outcome"] == "ok" and counted["failed"] == 0
    assert 0 < counted["calls"] < MAX_RUNS  # the module allocates a known few blocks, not one per lookup
    outcomes = []
    for n in range(1, counted["calls"] + 1):
        result = run_failing(shim, n)
        assert result["failed"] == 1, (n, result)
        if result["outcome"] != "ok":
            kind, step, entries = result["outcome"]
            assert kind == "MemoryError" and entries == ENTRIES[step], (n, result)
        outcomes.append(result["outcome"] if result["outcome"] == "ok" else result["outcome"][1])
    # Failures at import, in the first window and in the later rebuild were all reached.
    assert {"import", "window", "createUI again"} <= set(outcomes), outcomes
