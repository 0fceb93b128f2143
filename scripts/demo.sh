#!/usr/bin/env bash
# The main job: builds the package and runs the smoke test against the built-in simulators.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh | tail -n 1)
"$dir/tools/demo/opos-demo"
