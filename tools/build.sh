#!/usr/bin/env bash
# Builds the module for $PYTHON (default: 3.8) into build/<version>/; prints the folder holding it.
# Extra arguments go to CMake's configure step (e.g. -DDPU_SANITIZE=ON); BUILD_DIR overrides the folder.
# BUILD_TARGETS limits the build to those targets (e.g. "DataProcessUi"); BUILD_JOBS sets how many
# compilers run at once (default: one per core), for callers that run several builds side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/python.sh"
out=${BUILD_DIR:-$root/build/$PY_TAG}
mkdir -p "$(dirname "$out")"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$out" "${generator[@]}" -DPython_EXECUTABLE="$PY" "$@" >"$out.configure.log" 2>&1 \
  || { cat "$out.configure.log" >&2; exit 1; }
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$out" -j"${BUILD_JOBS:-$(nproc)}" "${targets[@]}" >&2
echo "$out"
