#!/usr/bin/env bash
# Side-by-side figures for quelm and sfdisk on the same work, with ratios:
# time (median of RUNS runs, hyperfine when installed), sectors read and
# written on the image files (strace), peak memory (/usr/bin/time -v), and
# the terminal bytes of a scripted session (bench/terminal_bytes.sh).
# Not a test: it prints the figures.
#
#   bench/run.sh [BUILD_DIR]          (default: build; RUNS=21 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
quelm=$(cd "$build" && pwd)/quelm
[ -x "$quelm" ] || { echo "no quelm binary in $build" >&2; exit 1; }
for tool in sfdisk strace /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "bench needs $tool" >&2; exit 1; }
done
runs=${RUNS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

chs=1024/255/63
cylinder=$((255 * 63))
image_bytes=$((1024 * cylinder * 512))

# --- The 8 images: a primary DOS partition and 23 logical drives each ------
echo "building 8 images of $chs (primary DOS partition, 23 logical drives)..."
disks=()
for i in 1 2 3 4 5 6 7 8; do
  img=$work/disk$i.img
  "$quelm" --disk="$img",chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q
  for _ in $(seq 22); do "$quelm" --disk="$img" 1 /LOG:300 /Q; done
  disks+=("--disk=$img")
done
entries=$(sfdisk --dump "$work/disk1.img" | grep -c start=)
[ "$entries" = 25 ] || { echo "disk 1 has $entries entries, not 25" >&2; exit 1; }

# The same three entries for sfdisk, cylinder-aligned as quelm makes them
# (a 500-Mbyte primary partition from head 1, the extended partition, a
# 300-Mbyte logical drive one track into it): read off quelm's own result.
"$quelm" --disk="$work/ref.img",chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q
sfdisk --dump "$work/ref.img" | grep -E '^(label|unit|sector-size|/|.*start=)' \
  | sed 's/^[^:]*: //; s/, *bootable/, bootable/' | grep start= >"$work/sfdisk.script"
# Removing the last run's image is not timed: an 8-Gbyte file with scattered
# blocks costs more to delete than either tool takes.
prepare="rm -f '$work/c.img'"
cat >"$work/create-quelm" <<EOF
exec '$quelm' --disk='$work/c.img',chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q
EOF
cat >"$work/create-sfdisk" <<EOF
truncate -s $image_bytes '$work/c.img'
exec sfdisk --quiet --no-reread --no-tell-kernel '$work/c.img' <'$work/sfdisk.script'
EOF
status_quelm="'$quelm' ${disks[*]} /STATUS >/dev/null"
status_sfdisk="sfdisk --list $work/disk?.img >/dev/null"

# --- Time --------------------------------------------------------------------
median_ms() {  # command [untimed preparation] -> median wall time in milliseconds
  local prep=${2:-true}
  if command -v hyperfine >/dev/null; then
    hyperfine --runs "$runs" --warmup 3 --prepare "$prep" --export-json "$work/h.json" "$1" >/dev/null
    python3 -c "import json;print('%.2f'%(json.load(open('$work/h.json'))['results'][0]['median']*1000))"
    return
  fi
  for _ in 1 2 3; do sh -c "$prep"; sh -c "$1" >/dev/null 2>&1; done
  for _ in $(seq "$runs"); do
    sh -c "$prep"
    start=$(date +%s%N); sh -c "$1" >/dev/null 2>&1; end=$(date +%s%N)
    echo $(((end - start) / 1000))
  done | sort -n | awk '{a[NR]=$1} END {printf "%.2f\n", a[int((NR+1)/2)]/1000}'
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

# A start-up figure: the median wall time of a command run without a shell,
# in milliseconds (hyperfine -N, else a python loop of posix_spawn and wait).
startup_ms() {
  local count=$((runs * 10))
  if command -v hyperfine >/dev/null; then
    hyperfine -N --runs "$count" --warmup 20 --export-json "$work/s.json" "$1" >/dev/null 2>&1
    python3 -c "import json;print('%.3f'%(json.load(open('$work/s.json'))['results'][0]['median']*1000))"
    return
  fi
  # shellcheck disable=SC2086  # the command is split into its words here
  python3 - "$count" $1 <<'PY'
import os, statistics, sys, time
runs, argv = int(sys.argv[1]), sys.argv[2:]
null = os.open(os.devnull, os.O_WRONLY)
times = []
for i in range(runs + 20):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
    os.waitpid(pid, 0)
    if i >= 20:
        times.append(time.perf_counter() - start)
print('%.3f' % (statistics.median(times) * 1000))
PY
}

# --- Sectors read and written on the image files ------------------------------
# strace -y names each descriptor's file; only the transfers on images count.
# Prints "read written" in 512-byte sectors, and keeps the written sector
# numbers in $work/writes.
sectors() {
  strace -f -y -qq -e trace=read,write,pread64,pwrite64 -o "$work/trace" sh -c "$1" >/dev/null 2>&1
  python3 - "$work/trace" "$work/writes" <<'EOF'
import re, sys
r = w = 0; writes = []
call = re.compile(r'^\d+\s+(p?read64|p?write64|read|write)\((\d+)<([^>]*)>,.*?(?:, (\d+))?\)\s+=\s+(-?\d+)')
for line in open(sys.argv[1]):
    m = call.match(line)
    if not m or not m.group(3).endswith('.img'): continue
    n = int(m.group(5))
    if n <= 0: continue
    if 'read' in m.group(1): r += n
    else:
        w += n
        if m.group(4) is not None: writes.append(int(m.group(4)) // 512)
print(r // 512, w // 512)
open(sys.argv[2], 'w').write(' '.join(map(str, writes)))
EOF
}

# --- Peak memory -------------------------------------------------------------
peak_kb() {
  /usr/bin/time -v sh -c "exec $1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}'
}

echo
echo "runs per figure: $runs, status and start-up $((runs * 10)) without a shell ($(command -v hyperfine >/dev/null && echo hyperfine || echo "shell loop, python spawn"))"
printf '%-34s %10s %10s %7s\n' "work" "quelm" "sfdisk" "ratio"

# Status runs take a few milliseconds: timed without a shell, as start-ups.
t_q=$(startup_ms "$quelm ${disks[*]} /STATUS")
t_s=$(startup_ms "$(command -v sfdisk) --list $(echo "$work"/disk?.img)")
printf '%-34s %8sms %8sms %7s\n' "status of 8 disks, 25 entries each" "$t_q" "$t_s" "$(ratio "$t_q" "$t_s")"
c_q=$(median_ms "sh $work/create-quelm" "$prepare")
c_s=$(median_ms "sh $work/create-sfdisk" "$prepare")
printf '%-34s %8sms %8sms %7s\n' "create primary, extended, logical" "$c_q" "$c_s" "$(ratio "$c_q" "$c_s")"

m_q=$(peak_kb "$status_quelm"); m_s=$(peak_kb "$status_sfdisk")
printf '%-34s %8sKB %8sKB %7s\n' "peak memory, status" "$m_q" "$m_s" "$(ratio "$m_q" "$m_s")"
sh -c "$prepare"; m_q=$(peak_kb "sh $work/create-quelm")
sh -c "$prepare"; m_s=$(peak_kb "sh $work/create-sfdisk")
printf '%-34s %8sKB %8sKB %7s\n' "peak memory, create" "$m_q" "$m_s" "$(ratio "$m_q" "$m_s")"

echo
echo "start-up, each command run without a shell ($((runs * 10)) runs a figure)"
printf '%-34s %10s %10s %7s\n' "work" "quelm" "peer" "ratio"
v_q=$(startup_ms "$quelm --version"); v_t=$(startup_ms "$(command -v true)")
printf '%-34s %8sms %8sms %7s\n' "--version against true" "$v_q" "$v_t" "$(ratio "$v_q" "$v_t")"
one_q=$(startup_ms "$quelm --disk=$work/disk1.img /STATUS")
one_s=$(startup_ms "$(command -v sfdisk) --list $work/disk1.img")
printf '%-34s %8sms %8sms %7s\n' "status of 1 disk against sfdisk" "$one_q" "$one_s" \
  "$(ratio "$one_q" "$one_s")"
m_q=$(peak_kb "'$quelm' --disk=$work/disk1.img /STATUS")
m_s=$(peak_kb "sfdisk --list $work/disk1.img")
printf '%-34s %8sKB %8sKB %7s\n' "peak memory, status of 1 disk" "$m_q" "$m_s" "$(ratio "$m_q" "$m_s")"

echo
echo "sectors on the images (read / written) against the least the work needs"
read -r sr_q sw_q < <(sectors "$status_quelm")
read -r sr_s sw_s < <(sectors "$status_sfdisk")
# Status: per disk the master boot record and 23 extended boot records, and
# the first sector of each of the 24 DOS drives (their labels and types).
need=$((8 * (24 + 24)))
printf '  status:  quelm %s / %s, sfdisk %s / %s, least %s / 0\n' "$sr_q" "$sw_q" "$sr_s" "$sw_s" "$need"
sh -c "$prepare"; read -r cr_q cw_q < <(sectors "sh $work/create-quelm")
quelm_writes=$(cat "$work/writes")
sh -c "$prepare"; read -r cr_s cw_s < <(sectors "sh $work/create-sfdisk")
# Creation on an empty disk needs: the master boot record read; the tested
# tracks of the primary, extended and logical ranges (each track read once by
# the verify, then its sector 1 test-written); the master boot record and one
# extended boot record written. The tested tracks are the writes before the
# two records, which come last.
python3 - "$quelm_writes" "$cr_q" "$cw_q" "$cr_s" "$cw_s" <<'EOF'
import sys
writes = list(map(int, sys.argv[1].split()))
records, tested = writes[-2:], writes[:-2]
print(f"  create:  quelm {sys.argv[2]} / {sys.argv[3]}, sfdisk {sys.argv[4]} / {sys.argv[5]}, "
      f"least {1 + 63 * len(tested)} / {len(tested) + 2}")
print(f"           {len(tested)} tracks tested ({len(tested) - len(set(tested))} of them twice), "
      f"records written at sectors {records[0]} and {records[1]}, "
      f"every test write on sector 1 of a track: {all(w % 63 == 0 for w in tested)}")
EOF

echo
if [ -x bench/terminal_bytes.sh ] && command -v tmux >/dev/null; then
  echo "terminal bytes of a scripted session against the screen cells it changed"
  bench/terminal_bytes.sh "$build" || echo "  (bench/terminal_bytes.sh failed)"
else
  echo "terminal bytes: bench/terminal_bytes.sh or tmux missing, skipped"
fi
