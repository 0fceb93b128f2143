#!/usr/bin/env bash
# Installs what the build needs, only what is missing (Debian packages).
set -euo pipefail
need=()
for pkg in cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
if ((${#need[@]})); then
  echo "installing: ${need[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}" >/dev/null
fi
