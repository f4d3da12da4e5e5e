#!/usr/bin/env bash
# Installs what the tests need, builds the module and runs every test. Extra arguments go to pytest.
#
#   tools/test.sh                  for $PYTHON (default: 3.8), built into build/<version>/ (or $BUILD_DIR)
#   ALL_PYTHONS=1 tools/test.sh    for 3.8 (required) and every installed 3.9 to 3.13, two suites at a time (SUITES_AT_ONCE);
#                                  each has its own venv and its own build, in build/<version>/
#                                  (or $BUILD_DIR/<version>/); venvs and builds are prepared in parallel
#   SKIP_PYTHONS="3.8" ALL_PYTHONS=1 tools/test.sh   the same without the versions listed
#
# With several versions, the tests marked slow run on 3.8 and on the newest listed only.
#
# Interpreters are looked up as python3.X on the PATH, then as pyenv's 3.X.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/system-packages.sh"

# Runs pytest for one interpreter: $1 the interpreter, then pytest's arguments.
# (Written with explicit exits: the caller may run it as an `if` condition, where set -e is off.)
run_suite() {
  (
    export PYTHON=$1
    shift
    . "$root/tools/python.sh" || exit
    . "$root/tools/venv.sh" || exit
    module_dir=$(bash "$root/tools/build.sh") || exit
    echo "testing $module_dir with $("$VENV_PY" -V)" >&2
    cd "$root" || exit
    DPU_MODULE_DIR="$module_dir" "$VENV_PY" -m pytest "$@"
  )
}

if [ -z "${ALL_PYTHONS:-}" ] || [ "${ALL_PYTHONS:-}" = 0 ]; then
  run_suite "${PYTHON:-}" "$@"
  exit
fi

# The interpreter for version $1, or nothing.
find_python() {
  if "python$1" -c "" >/dev/null 2>&1; then
    "python$1" -c 'import sys; print(sys.executable)'
  elif command -v pyenv >/dev/null 2>&1 && pyenv prefix "$1" >/dev/null 2>&1; then
    echo "$(pyenv prefix "$1")/bin/python$1"
  fi
}

versions=()
pythons=()
for version in 3.8 3.9 3.10 3.11 3.12 3.13; do
  case " ${SKIP_PYTHONS:-} " in *" $version "*) continue ;; esac
  py=$(find_python "$version")
  if [ -z "$py" ]; then
    [ "$version" != 3.8 ] || { echo "no Python 3.8 found: it is required" >&2; exit 1; }
    echo "Python $version is not installed: skipped" >&2
    continue
  fi
  versions+=("$version")
  pythons+=("$py")
done

# Prepare every venv and build at once; each writes its log beside its build folder.
base=${BUILD_DIR:-$root/build}
mkdir -p "$base"
pids=()
for i in "${!versions[@]}"; do
  (
    export PYTHON=${pythons[$i]} BUILD_DIR=$base/${versions[$i]}
    . "$root/tools/python.sh"
    . "$root/tools/venv.sh"
    bash "$root/tools/build.sh" >/dev/null
  ) >"$base/${versions[$i]}.prepare.log" 2>&1 &
  pids+=($!)
done
prepared=()
for i in "${!versions[@]}"; do
  if wait "${pids[$i]}"; then
    prepared+=(1)
  else
    prepared+=(0)
    echo "=== Python ${versions[$i]}: preparing the venv or the build failed:" >&2
    cat "$base/${versions[$i]}.prepare.log" >&2
  fi
done

# Then the suites, SUITES_AT_ONCE at a time (default 2, 1 on a single CPU: the tests drive real
# input and time it loosely, each suite on its own display), the newest first: it runs the slow
# tests too. Each suite's output is kept in a log beside its build and shown when it ends.
cpus=$(nproc)
at_once=${SUITES_AT_ONCE:-$((cpus < 2 ? 1 : 2))}
failed=()
declare -A running=()   # pid → version
# Waits for any suite still running and reports it.
report_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  local version=${running[$pid]}
  unset "running[$pid]"
  cat "$base/$version.suite.log" >&2
  if [ "$status" -eq 0 ]; then
    echo "=== Python $version: passed" >&2
  else
    echo "=== Python $version: FAILED" >&2
    failed+=("$version")
  fi
}
last=$((${#versions[@]} - 1))
for ((i = last; i >= 0; i--)); do
  version=${versions[$i]}
  if [ "${prepared[$i]}" = 0 ]; then
    failed+=("$version")
    continue
  fi
  selection=()
  [ "$version" = 3.8 ] || [ "$i" -eq "$last" ] || selection=(-m "not slow")
  [ ${#running[@]} -lt "$at_once" ] || report_one
  (
    echo "=== Python $version ($("${pythons[$i]}" -V 2>&1), ${pythons[$i]}) ${selection[*]}"
    BUILD_DIR=$base/$version run_suite "${pythons[$i]}" "${selection[@]}" "$@"
  ) >"$base/$version.suite.log" 2>&1 &
  running[$!]=$version
done
while [ ${#running[@]} -gt 0 ]; do report_one; done
echo "=== tested on: ${versions[*]}; failed on: ${failed[*]:-none}" >&2
[ ${#failed[@]} -eq 0 ]
