#!/usr/bin/env bash
# Builds and runs every test; --sanitize=address,undefined or --sanitize=thread for a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh "$@" | tail -n 1)
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
# ThreadSanitizer covers the tests marked as threaded.
labels=()
[[ " $* " == *"--sanitize=thread"* ]] && labels=(-L threaded)
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${labels[@]}"
