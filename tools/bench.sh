#!/usr/bin/env bash
# Benchmarks the module against its pure-Python peer and the toolkit floor (not a test): builds
# the module for $PYTHON (default: 3.8) into build/f (BUILD_DIR overrides) and writes
# benchmarks/REPORT.md.
# Arguments go to benchmarks/bench.py (--quick for a short run, --no-callgrind).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
EXTRA_PACKAGES=valgrind . "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
build_dir=${BUILD_DIR:-$root/build/f}
module_dir=$(BUILD_DIR="$build_dir" bash "$root/tools/build.sh")
cd "$root"
DPU_MODULE_DIR="$module_dir" "$VENV_PY" benchmarks/bench.py "$@"
