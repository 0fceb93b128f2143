#!/usr/bin/env bash
# Installs what the build and its checks need, only what is missing (Debian packages), and says
# what it installs.
set -euo pipefail
# Everything goes to standard error: the build script prints only its build folder on standard output.
exec >&2
need=()
for pkg in cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libudev-dev \
  clang-format-14 libfreetype-dev libfontconfig-dev fonts-wqy-microhei; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "setup: installing ${need[*]}" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${need[@]}"
fi
