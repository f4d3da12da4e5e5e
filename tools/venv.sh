# Sourced: makes (once) and activates the project's virtual environment for $PY, with
# requirements-test.txt installed. Sets VENV_PY.
venv="$root/.venv/$PY_TAG"
if [ ! -x "$venv/bin/python" ] || [ "$root/requirements-test.txt" -nt "$venv/.installed" ]; then
  "$PY" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --upgrade pip >&2
  "$venv/bin/python" -m pip install -q -r "$root/requirements-test.txt" >&2
  touch "$venv/.installed"
fi
VENV_PY="$venv/bin/python"
export PATH="$venv/bin:$PATH"
