#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine. Only
# unversioned names: clang and libclang-rt-dev follow the release's default
# compiler, so the list outlives a compiler release.
set -euo pipefail
packages=(build-essential cmake pkgconf libgtest-dev nasm libncurses-dev libunicorn-dev
          qemu-system-x86 tmux mtools dosfstools fdisk dosbox clang libclang-rt-dev
          debhelper dpkg-dev lintian man-db groff-base mandoc bash-completion
          nlohmann-json3-dev parted strace qemu-utils libblkid-dev gdisk xorriso isolinux
          e2fsprogs)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root or install them)" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
