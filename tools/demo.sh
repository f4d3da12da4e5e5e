#!/usr/bin/env bash
# Builds the tool and runs it on the sample folder (made afresh in build/demo/): in a window on
# $DISPLAY; or, with no display (or a PNG path given), on a private Xvfb, pressing "删除" (delete
# the empty rows) through the window and saving a screenshot of the finished run, with the
# summary in the status line, to docs/window.png (or the path given).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
. "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
module_dir=$(bash "$root/tools/build.sh")
export PYTHONPATH="$module_dir:$root/src${PYTHONPATH:+:$PYTHONPATH}"
demo=$root/build/demo
rm -rf "$demo"
"$VENV_PY" "$root/tools/sample_folder.py" "$demo/样例文件夹" >/dev/null
mkdir -p "$demo/输出"
if [ -n "${DISPLAY:-}" ] && [ $# -eq 0 ]; then
  exec "$VENV_PY" -m dataprocess gui --source "$demo/样例文件夹" --save "$demo/输出"
fi
shot=${1:-$root/docs/window.png}
mkdir -p "$(dirname "$shot")"
run=("$VENV_PY" "$root/tools/demo_window.py" "$demo/样例文件夹" "$demo/输出" "$shot")
if [ -n "${DISPLAY:-}" ]; then
  "${run[@]}"
else
  xvfb-run -a -s "-screen 0 1280x900x24" "${run[@]}"
fi
