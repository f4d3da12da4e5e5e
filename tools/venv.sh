# Sourced: makes (once) and activates the project's virtual environment for $PY, with
# requirements-test.txt (and the files it includes) installed; made again when one of them
# changes. Sets VENV_PY.
venv="$root/.venv/$PY_TAG"
stale=0
for requirements in "$root/requirements-test.txt" "$root"/benchmarks/requirements-*.txt; do
  [ ! -e "$requirements" ] || [ ! "$requirements" -nt "$venv/.installed" ] || stale=1
done
if [ ! -x "$venv/bin/python" ] || [ "$stale" = 1 ]; then
  "$PY" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip >&2
  "$venv/bin/python" -m pip install -q -r "$root/requirements-test.txt" >&2
  touch "$venv/.installed"
fi
VENV_PY="$venv/bin/python"
export PATH="$venv/bin:$PATH"
