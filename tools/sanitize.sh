#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer and runs the whole test
# suite against that build under the venv interpreter for $PYTHON (default: 3.8). Extra arguments
# go to pytest. Exits non-zero when a test fails or when any sanitizer reports anything: a memory
# error, undefined behaviour, or memory that is no longer reachable once the tests are done.
#
# The interpreter itself is not instrumented, so the sanitizer runtimes are preloaded and Python's
# own allocator is bypassed (PYTHONMALLOC=malloc) so that every object lives in its own checked block.
# Leaks are checked once, after the session, while the interpreter is still alive: the objects it
# keeps until exit are still reachable then. Leaks that are not this module's are exempted:
# fontconfig's, which Tk's font code leaves behind for every window (nothing of this module calls
# fontconfig), on 3.13 what Hypothesis tests allocate (an interpreter leak, see below), and what
# importing openpyxl leaves on 3.8 (see below).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/sanitizer-run.sh"
build_sanitized sanitize -DDPU_SANITIZE=ON

compiler=${CXX:-c++}
runtimes=()
for library in libasan.so libubsan.so; do
  path=$("$compiler" -print-file-name="$library")
  [ -f "$path" ] || { echo "sanitize: $compiler has no $library" >&2; exit 1; }
  runtimes+=("$path")
done

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
echo "leak:libfontconfig.so" >"$reports/lsan.supp"

# Every process of the run gets the runtimes (test subprocesses may load the instrumented module
# too); only the test process checks for leaks, explicitly, so the display server and the input
# tool, which leak at exit by design, are not judged.
export LD_PRELOAD="${runtimes[*]}"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:leak_check_at_exit=0:halt_on_error=1:abort_on_error=1:print_suppressions=0:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$reports/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

echo "testing $module_dir (sanitizers) with $("$VENV_PY" -V)" >&2
cd "$root"
status=0
DPU_MODULE_DIR="$module_dir" "$VENV_PY" - "$@" <<'PYTHON' || status=$?
import ctypes
import gc
import sys

import pytest

lsan = ctypes.CDLL(None)
# (Module-level names: inside a class, __lsan_... would be mangled.)
lsan_disable, lsan_enable = lsan.__lsan_disable, lsan.__lsan_enable


class NotJudgingHypothesisOn313:
    """CPython 3.13 leaks a frame object that reading frame.f_back creates (seen with pure Python
    code and no module of ours), and Hypothesis reads f_back while it runs a test. On 3.13 the
    allocations made during a Hypothesis test are therefore not judged; the same calls of the
    module are checked by table in the other tests, and by the fuzz test under 3.8."""

    @pytest.hookimpl(hookwrapper=True)
    def pytest_runtest_call(self, item):
        exempt = sys.version_info >= (3, 13) and getattr(getattr(item, "obj", None), "is_hypothesis_test", False)
        if exempt:
            lsan_disable()
        try:
            yield
        finally:
            if exempt:
                lsan_enable()


# Importing openpyxl on 3.8 leaves 3 KB of code objects that nothing refers to (seen in a bare
# interpreter that imports only openpyxl). The tests that make workbooks with it import it once
# here, unjudged; later imports of it allocate nothing.
lsan_disable()
try:
    import openpyxl  # noqa: F401
except ImportError:
    pass
lsan_enable()

status = pytest.main(sys.argv[1:], plugins=[NotJudgingHypothesisOn313()])
gc.collect()
leaks = lsan.__lsan_do_recoverable_leak_check()
sys.exit(int(status) or (3 if leaks else 0))
PYTHON

exit_with_reports sanitizer "$status" "$reports"/asan.* "$reports"/ubsan.*
