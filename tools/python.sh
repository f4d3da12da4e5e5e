# Sourced by the project's scripts: sets PY to the interpreter to build and test for.
# PYTHON=... wins; otherwise python3.8 on the PATH; otherwise pyenv's 3.8.
if [ -n "${PYTHON:-}" ]; then
  PY=$PYTHON
elif python3.8 -c "" >/dev/null 2>&1; then
  PY=$(command -v python3.8)
elif command -v pyenv >/dev/null 2>&1 && pyenv prefix 3.8 >/dev/null 2>&1; then
  PY="$(pyenv prefix 3.8)/bin/python3.8"
else
  echo "no Python 3.8 found: set PYTHON=/path/to/python3.8" >&2
  exit 1
fi
PY_TAG=$("$PY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
