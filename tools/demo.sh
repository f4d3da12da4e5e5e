#!/usr/bin/env bash
# Builds the tool and runs it on the sample folder, made afresh in $DEMO_DIR (default
# /tmp/dataprocess-demo: a short path that names no checkout): in a window on $DISPLAY; or, with
# no display (or a PNG path given), on a private Xvfb, pressing "删除" (delete the empty rows)
# through the window and saving a picture of the finished run (the window with the summary in its
# status line, and beside it what the run showed) to build/demo/window.png, or the path given.
# Tracked files change only when asked: bash tools/demo.sh docs/window.png
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
. "$root/tools/system-packages.sh"
. "$root/tools/venv.sh"
module_dir=$(bash "$root/tools/build.sh")
export PYTHONPATH="$module_dir:$root/src${PYTHONPATH:+:$PYTHONPATH}"
demo=${DEMO_DIR:-${TMPDIR:-/tmp}/dataprocess-demo}
shot=$(realpath -m "${1:-$root/build/demo/window.png}")
mkdir -p "$(dirname "$demo")"
exec 9>"$demo.lock"
flock 9   # one demo at a time in that folder
rm -rf "$demo"
"$VENV_PY" "$root/tools/sample_folder.py" "$demo/样例文件夹" >/dev/null
mkdir -p "$demo/输出"
if [ -n "${DISPLAY:-}" ] && [ $# -eq 0 ]; then
  exec "$VENV_PY" -m dataprocess gui --source "$demo/样例文件夹" --save "$demo/输出"
fi
mkdir -p "$(dirname "$shot")"
# The picture's window starts as on a first start: nothing remembered from this user's runs.
run=(env XDG_CONFIG_HOME="$demo/config" "$VENV_PY" "$root/tools/demo_window.py" "$demo/样例文件夹" "$demo/输出" "$shot")
if [ -n "${DISPLAY:-}" ]; then
  "${run[@]}"
else
  xvfb-run -a -s "-screen 0 2200x1100x24" "${run[@]}"
fi
