#!/usr/bin/env bash
# Builds QUELM and starts it on a demo disk image (demo.img, 615/4/17, 20 MB).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quelm
image=${DEMO_IMAGE:-demo.img}
create=""
[ -e "$image" ] || create=",create"
exec ./build/quelm --disk="$image",chs=615/4/17$create "$@"
