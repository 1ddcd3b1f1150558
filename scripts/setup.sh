#!/usr/bin/env bash
# Installs what the build and the tests need on a fresh Debian machine.
# Usage: scripts/setup.sh [extra package ...]
set -euo pipefail

need=(build-essential cmake libgtest-dev libgmock-dev libbenchmark-dev "$@")
missing=()
for p in "${need[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 && SUDO=sudo || { echo "setup: need root to install: ${missing[*]}" >&2; exit 1; }
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
