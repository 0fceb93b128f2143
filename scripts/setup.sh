#!/usr/bin/env bash
# Installs what the build and its checks need, only what is missing (Debian packages): one line
# for each package it installs. The package manager's own output goes to a log file, shown only
# when the installation fails.
set -euo pipefail
# Everything goes to standard error: the build script prints only its build folder on standard output.
exec >&2
need=()
for pkg in cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libudev-dev \
  clang-format-14 libfreetype-dev libfontconfig-dev fonts-wqy-microhei qt6-base-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
((${#need[@]})) || exit 0

log="${TMPDIR:-/tmp}/opos-setup-$(id -u).log"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
for pkg in "${need[@]}"; do echo "setup: installing $pkg"; done
if ! { $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  "${need[@]}"; } >"$log" 2>&1; then
  echo "setup: the installation failed; the package manager said:"
  cat "$log"
  echo "setup: (kept in $log)"
  exit 1
fi
echo "setup: done (the package manager's output is in $log)"
