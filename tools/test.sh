#!/usr/bin/env bash
# Installs what the tests need, builds the module for $PYTHON (default: 3.8) and runs every test.
# Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
. "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
module_dir=$(bash "$root/tools/build.sh")
echo "testing $module_dir with $("$VENV_PY" -V)" >&2
cd "$root"
DPU_MODULE_DIR="$module_dir" "$VENV_PY" -m pytest "$@"
