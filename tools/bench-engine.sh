#!/usr/bin/env bash
# Benchmarks the batch tool against polars, pyarrow, duckdb, pandas, the csv module and Miller (not a
# test): builds the modules for $PYTHON (default: 3.8) into build/<version>/ (BUILD_DIR overrides),
# generates the data into build/bench-engine/ and writes benchmarks/engine-REPORT.md.
# Arguments go to benchmarks/engine/bench.py (--quick for a smoke run; --groups to run a part).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
EXTRA_PACKAGES="miller time" . "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
module_dir=$(bash "$root/tools/build.sh")
cd "$root"
DPU_MODULE_DIR="$module_dir" "$VENV_PY" benchmarks/engine/bench.py "$@"
