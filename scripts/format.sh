#!/usr/bin/env bash
# Formats every C++ file of the tree with the project's .clang-format; --check only reports the
# files that differ and fails when there are any. The version is pinned: another clang-format
# may lay the same code out differently.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  clang-format-14 --dry-run --Werror "${files[@]}"
else
  clang-format-14 -i "${files[@]}"
fi
