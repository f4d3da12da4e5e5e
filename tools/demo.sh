#!/usr/bin/env bash
# Builds the module and runs the stand-in host: in a window on $DISPLAY, or, with no display, on
# a private Xvfb, saving a screenshot to docs/window.png (or the path given) instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
. "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
module_dir=$(bash "$root/tools/build.sh")
export PYTHONPATH="$module_dir${PYTHONPATH:+:$PYTHONPATH}"
if [ -n "${DISPLAY:-}" ] && [ $# -eq 0 ]; then
  exec "$VENV_PY" "$root/host/demo_host.py"
fi
shot=${1:-$root/docs/window.png}
mkdir -p "$(dirname "$shot")"
exec 3>&1
if [ -n "${DISPLAY:-}" ]; then
  "$VENV_PY" "$root/host/demo_host.py" --screenshot "$shot"
else
  xvfb-run -a -s "-screen 0 1280x900x24" "$VENV_PY" "$root/host/demo_host.py" --screenshot "$shot"
fi
