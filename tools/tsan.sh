#!/usr/bin/env bash
# Builds the CSV core with ThreadSanitizer and runs the tests of its threaded code under the venv
# interpreter for $PYTHON (default: 3.8): one file on several threads, several files at once,
# the XLSX writer, which deflates on a thread of its own, and the XLSX reader, which inflates ahead
# on a thread and reads a large sheet's pieces on several (a sheet read in one pass also scouted for
# its merged ranges on one more). Arguments go to pytest, in place of that
# selection. Exits non-zero when a test fails or when ThreadSanitizer reports anything.
#
# The interpreter is not instrumented, so the runtime is preloaded; it still sees every lock and
# thread the interpreter takes and starts (through pthreads), so the GIL orders what it should and
# no suppression is needed. The display server (tests/xdisplay.py) is started without the runtime.
# LibreOffice crashes under it: the two tests that run it are left out (they start no thread of ours).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/sanitizer-run.sh"
build_sanitized tsan -DDPU_SANITIZE_THREADS=ON

runtime=$("${CXX:-c++}" -print-file-name=libtsan.so)
[ -f "$runtime" ] || { echo "tsan: ${CXX:-c++} has no libtsan.so" >&2; exit 1; }

selection=("$@")
if [ ${#selection[@]} -eq 0 ]; then
  selection=(-q tests/core/test_csv_threads.py tests/tool/test_tool_threads.py
             tests/xlsx/test_xlsx_write.py tests/xlsx/test_xlsx_jobs.py tests/xlsx/test_xlsx_stream.py
             tests/xlsx/test_xlsx_source.py tests/xlsx/test_xlsx_threads.py tests/xlsx/test_xlsx_one_pass.py
             -k "not test_libreoffice_reads_the_text_as_written and not test_xls2xlsx_converts_every_xls_of_the_folder")
fi

reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
# Every process of the run gets the runtime: the tests' subprocesses load the instrumented module too.
export LD_PRELOAD=$runtime
export TSAN_OPTIONS="halt_on_error=0:second_deadlock_stack=1:log_path=$reports/tsan"

echo "testing $module_dir (ThreadSanitizer) with $("$VENV_PY" -V)" >&2
cd "$root"
status=0
DPU_MODULE_DIR="$module_dir" "$VENV_PY" -m pytest "${selection[@]}" || status=$?

exit_with_reports ThreadSanitizer "$status" "$reports"/tsan.*
