#!/usr/bin/env bash
# What --backup costs: the unattended creation of bench/run.sh (1 /PRI:500
# /EXT:7000 /LOG:300 on a new 8-Gbyte image of 1024/255/63) with and without
# --backup, side by side and interleaved (one run of each in turn, so that
# the machine's ups and downs fall on both), the ratio of the medians, and
# the flushes each makes (strace). Not a test: it prints the figures.
#
#   bench/backup.sh [BUILD_DIR]        (default: build; RUNS=21 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quelm=$(cd "$build" && pwd)/quelm
[ -x "$quelm" ] || { echo "no quelm binary in $build" >&2; exit 1; }
for tool in strace python3; do
  command -v "$tool" >/dev/null || { echo "bench needs $tool" >&2; exit 1; }
done
runs=${RUNS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=(1 /PRI:500 /EXT:7000 /LOG:300 /Q)

# Removing the last run's image and backup is not timed.
python3 - "$runs" "$quelm" "$work" "${args[@]}" <<'PY'
import os, statistics, subprocess, sys, time
runs, quelm, work, args = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
image, backup = os.path.join(work, "c.img"), os.path.join(work, "c.bak")
plain = [quelm, f"--disk={image},chs=1024/255/63,create"] + args
backed = plain[:2] + [f"--backup={backup}"] + args
def once(argv):
    for f in (image, backup):
        if os.path.exists(f): os.unlink(f)
    start = time.perf_counter()
    subprocess.run(argv, stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - start) * 1000
for _ in range(3): once(plain); once(backed)
times = {"plain": [], "backup": []}
for _ in range(runs):
    times["plain"].append(once(plain))
    times["backup"].append(once(backed))
p, b = statistics.median(times["plain"]), statistics.median(times["backup"])
print(f"runs: {runs}, interleaved")
print(f"{'creation without --backup':34} {p:8.2f}ms")
print(f"{'creation with --backup':34} {b:8.2f}ms")
print(f"{'ratio of the medians':34} {b / p:8.2f}   (target at most 1.3)")
print(f"{'backup file':34} {os.path.getsize(backup):8d} bytes")
PY

flushes() {  # -> fsync and fdatasync calls of one run
  rm -f "$work/c.img" "$work/c.bak"
  strace -f -qq -o "$work/trace" -e trace=fsync,fdatasync "$quelm" "$@" >/dev/null
  grep -cE '^[0-9]+ +f(data)?sync\(' "$work/trace" || true
}
echo "flushes: without --backup $(flushes --disk="$work/c.img",chs=1024/255/63,create "${args[@]}")," \
  "with --backup $(flushes --disk="$work/c.img",chs=1024/255/63,create --backup="$work/c.bak" "${args[@]}")"
