#!/usr/bin/env bash
# Installs what the fuzz preset needs, Debian's clang 16 with its libFuzzer and sanitizer
# runtimes, when it is not there yet. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(clang-16 libclang-rt-16-dev)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "installing ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
