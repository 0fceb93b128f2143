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
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOPOS_SANITIZE="$sanitize" >/dev/null
ninja -C "$dir" >&2
echo "$dir"
