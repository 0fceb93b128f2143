#!/usr/bin/env bash
# Configures and builds into build/ (or build-<sanitizers>/ with --sanitize=LIST).
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=""
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
bash scripts/setup.sh
dir=build
[ -z "$sanitize" ] || dir="build-${sanitize//,/-}"
flags=()
# The sanitizers' own guidance: -O1 keeps their reports exact, and line tables name every frame;
# the instrumented build takes much less time than at -O2 with full debug information.
[ -z "$sanitize" ] || flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOPOS_SANITIZE="$sanitize" "${flags[@]}" >/dev/null
ninja -C "$dir" >&2
echo "$dir"
