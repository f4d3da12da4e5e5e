# Sourced by the sanitizer runs (tools/sanitize.sh, tools/tsan.sh): their build and their reports.

# Prepares the venv of $PYTHON (default: 3.8) and builds the module with the CMake option $2 into
# build/<version>-$1 (or $BUILD_DIR); sets module_dir, VENV_PY and the rest of tools/venv.sh.
build_sanitized() {
  . "$root/tools/python.sh"
  . "$root/tools/system-packages.sh"
  . "$root/tools/venv.sh"
  export BUILD_DIR=${BUILD_DIR:-$root/build/$PY_TAG-$1}
  module_dir=$(bash "$root/tools/build.sh" "$2")
}

# Shows the reports a run left in a folder and makes its status non-zero if there were any.
# $1: the tool's name as its messages say it, $2: the run's status, then the report files' patterns.
exit_with_reports() {
  local tool=$1 status=$2 found=0 report
  shift 2
  for report in "$@"; do
    [ -e "$report" ] || continue
    found=1
    echo "==== $tool report $(basename "$report") ====" >&2
    cat "$report" >&2
  done
  if [ "$found" -ne 0 ]; then
    echo "$tool: reports found" >&2
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
