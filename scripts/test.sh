#!/usr/bin/env bash
# Builds and runs every test; --sanitize=address,undefined or --sanitize=thread for a sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh "$@" | tail -n 1)
source scripts/ctest-env.sh "$@"
ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" "${ctest_labels[@]}"
