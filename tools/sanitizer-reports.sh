# Sourced by the sanitizer runs: shows the reports a run left in a folder and makes its status
# non-zero if there were any. $1: the tool's name as its messages say it, $2: the run's status,
# then the report files' patterns.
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
