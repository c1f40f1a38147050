#!/usr/bin/env bash
# The features beside the core, each side by side with its peer, interleaved
# (bench/interleave.py: one run of each command a round, medians, ratios):
#
#   --dump-layout (8 GB, 25 entries)        against sfdisk --dump
#   --check, a disk with free space / full  against sfdisk -V
#   create=vhd-dynamic                      against the same raw creation
#   --format of 5 drives (layout + format)  against the layout and the same
#                                           mkfs.fat calls by hand
#   --dry-run of a creation                 against sfdisk --no-act
#   /STATUS of 1 and of 8 disks             against sfdisk --list
#   creation, and a layout of 4 and 5       against its floor: a program
#   logical drives                          making exactly the same writes
#                                           and one fsync (bench/floor.c)
#
# Not a test: it prints the figures.
#
#   bench/extras.sh [BUILD_DIR]          (default: build; RUNS=21 by default;
#                                         ONLY=TEXT: the groups whose name holds it)
set -euo pipefail
cd "$(dirname "$0")/.."
bench=$(pwd)/bench
build=${1:-build}
quelm=$(cd "$build" && pwd)/quelm
[ -x "$quelm" ] || { echo "no quelm binary in $build" >&2; exit 1; }
for tool in sfdisk strace python3 cc mkfs.fat; do
  command -v "$tool" >/dev/null || { echo "bench needs $tool" >&2; exit 1; }
done
runs=${RUNS:-21}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sfdisk=$(command -v sfdisk)
mkfs=$(command -v mkfs.fat)

chs=1024/255/63
image_bytes=$((1024 * 255 * 63 * 512))
cc -O2 -o "$work/floor" "$bench/floor.c"

# --- The disks -------------------------------------------------------------------
# disk1..8: a 500-Mbyte primary DOS partition, an extended partition of 7000
# Mbytes and 23 logical drives of 300 (free space after the extended
# partition and at its end); full: the same, the last drive taking all that
# is left, and the extended partition all of the disk.
echo "building the images..."
"$quelm" --disk="$work/disk1.img",chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q
for _ in $(seq 22); do "$quelm" --disk="$work/disk1.img" 1 /LOG:300 /Q; done
for i in 2 3 4 5 6 7 8; do cp --sparse=always "$work/disk1.img" "$work/disk$i.img"; done
{
  printf 'disk 1\nprimary 500 active\nextended max\n'
  for _ in $(seq 22); do echo "logical 300"; done
  echo "logical max"
} >"$work/full.txt"
"$quelm" --disk="$work/full.img",chs=$chs,create --layout="$work/full.txt"
free_full=$("$sfdisk" -V "$work/full.img" | sed -n 's/^Remaining \([0-9]*\).*/\1/p')
free_disk1=$("$sfdisk" -V "$work/disk1.img" | sed -n 's/^Remaining \([0-9]*\).*/\1/p')
[ "$(sfdisk --dump "$work/disk1.img" | grep -c start=)" = 25 ] || {
  echo "disk 1 does not have 25 entries" >&2; exit 1; }

# The creation's three entries for sfdisk, read off quelm's own result.
"$quelm" --disk="$work/ref.img",chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q
sfdisk --dump "$work/ref.img" | grep start= | sed 's/^[^:]*: //' >"$work/sfdisk.script"
truncate -s $image_bytes "$work/empty.img"

# A layout of 5 DOS drives to format, and one with a drive less.
layout5=$work/five.txt layout4=$work/four.txt
printf 'disk 1\nprimary 500 active\nextended max\nlogical 300\nlogical 300\nlogical 300\nlogical 300\n' \
  >"$layout5"
head -n 6 "$layout5" >"$layout4"

# The writes a run makes on its image, from an strace of it, as the records
# bench/floor.c replays.
record_writes() {  # output, then the command
  local out=$1; shift
  strace -f -y -xx -s 1048576 -qq -e trace=pwrite64 -o "$work/trace" "$@" >/dev/null
  python3 - "$work/trace" "$out" <<'EOF'
import re, struct, sys
call = re.compile(r'^\d+\s+pwrite64\(\d+<([^>]*)>, "((?:\\x[0-9a-f]{2})*)", (\d+), (\d+)\)\s+=\s+(\d+)')
out = open(sys.argv[2], 'wb')
count = 0
for line in open(sys.argv[1]):
    m = call.match(line)
    # -xx writes the path in hex escapes too.
    if not m or not bytes.fromhex(m.group(1).replace('\\x', '')).endswith(b'.img'):
        continue
    data = bytes.fromhex(m.group(2).replace('\\x', ''))
    out.write(struct.pack('<QI', int(m.group(4)), len(data)) + data)
    count += 1
print(count)
EOF
}
n_create=$(record_writes "$work/create.writes" "$quelm" --disk="$work/w.img",chs=$chs,create 1 /PRI:500 /EXT:7000 /LOG:300 /Q)
rm -f "$work/w.img"
n_l5=$(record_writes "$work/l5.writes" "$quelm" --disk="$work/w.img",chs=$chs,create --layout="$layout5")
rm -f "$work/w.img"
n_l4=$(record_writes "$work/l4.writes" "$quelm" --disk="$work/w.img",chs=$chs,create --layout="$layout4")
rm -f "$work/w.img"

# The mkfs.fat calls quelm makes for the layout, by hand on the image: the
# same options, the volume's sectors as the block count (1024 bytes each).
strace -f -qq -e trace=execve -o "$work/exec" "$quelm" --disk="$work/w.img",chs=$chs,create \
  --layout="$layout5" --format >/dev/null
rm -f "$work/w.img"
"$quelm" --disk="$work/w.img",chs=$chs,create --layout="$layout5" >/dev/null
python3 - "$work/exec" "$work/w.img" "$work/f.img" "$quelm" "$layout5" >"$work/by-hand" <<'EOF'
import re, subprocess, sys, shlex
trace, image, target, quelm, layout = sys.argv[1:]
dump = subprocess.run(['sfdisk', '--dump', image], capture_output=True, text=True).stdout
sizes = {int(m.group(1)): int(m.group(2))
         for m in re.finditer(r'start=\s*(\d+), size=\s*(\d+)', dump)}
print(f"{shlex.quote(quelm)} --disk={shlex.quote(target)},chs=1024/255/63,create "
      f"--layout={shlex.quote(layout)}")
for line in open(trace):
    m = re.search(r'execve\("[^"]*mkfs.fat", \[(.*)\]', line)
    if not m:
        continue
    argv = re.findall(r'"([^"]*)"', m.group(1))
    offset = int(next(a for a in argv if a.startswith('--offset=')).split('=')[1])
    # A logical drive's volume starts one track after its boot record.
    size = sizes.get(offset) or sizes.get(offset - 63)
    if sizes.get(offset) is None:
        size -= 63
    argv = argv[:-1] + [target, str(size // 2)]
    print(' '.join(shlex.quote(a) for a in argv) + ' >/dev/null')
EOF
rm -f "$work/w.img"

# --- The groups -------------------------------------------------------------
python3 - "$work" "$quelm" "$sfdisk" "$image_bytes" >"$work/spec.json" <<'EOF'
import json, sys
work, quelm, sfdisk, size = sys.argv[1:]
disk1 = f"{work}/disk1.img"
disks = [f"--disk={work}/disk{i}.img" for i in range(1, 9)]
rm = lambda f: f"rm -f '{work}/{f}'"
create = ["1", "/PRI:500", "/EXT:7000", "/LOG:300", "/Q"]
groups = [
  {"name": "--dump-layout, 8 GB, 25 entries", "repeat": 10, "commands": [
    {"label": "quelm --dump-layout", "argv": [quelm, f"--disk={disk1}", "--dump-layout"]},
    {"label": "sfdisk --dump", "argv": [sfdisk, "--dump", disk1], "ref": True}]},
  {"name": "--check, a disk with free space (disk 1)", "repeat": 10, "commands": [
    {"label": "quelm --check", "argv": [quelm, f"--disk={disk1}", "--check"], "codes": [0, 1]},
    {"label": "sfdisk -V", "argv": [sfdisk, "-V", disk1], "ref": True}]},
  {"name": "--check, a full disk", "repeat": 10, "commands": [
    {"label": "quelm --check", "argv": [quelm, f"--disk={work}/full.img", "--check"],
     "codes": [0, 1]},
    {"label": "sfdisk -V", "argv": [sfdisk, "-V", f"{work}/full.img"], "ref": True}]},
  {"name": "creation: create=vhd-dynamic against raw", "commands": [
    {"label": "quelm create=vhd-dynamic", "prep": rm("c.vhd"),
     "argv": [quelm, f"--disk={work}/c.vhd,chs=1024/255/63,create=vhd-dynamic"] + create},
    {"label": "quelm create (raw)", "prep": rm("c.img"),
     "argv": [quelm, f"--disk={work}/c.img,chs=1024/255/63,create"] + create, "ref": True}]},
  {"name": "--format of 5 drives (layout + format)", "commands": [
    {"label": "quelm --layout --format", "prep": rm("f.img"),
     "argv": [quelm, f"--disk={work}/f.img,chs=1024/255/63,create", f"--layout={work}/five.txt",
              "--format"]},
    {"label": "quelm --layout, mkfs.fat by hand", "prep": rm("f.img"),
     "argv": ["/bin/sh", f"{work}/by-hand"], "ref": True},
    {"label": "quelm --layout alone", "prep": rm("f.img"),
     "argv": [quelm, f"--disk={work}/f.img,chs=1024/255/63,create", f"--layout={work}/five.txt"]}]},
  {"name": "--dry-run of a creation", "repeat": 10, "commands": [
    {"label": "quelm --dry-run", "argv": [quelm, f"--disk={work}/empty.img,chs=1024/255/63",
                                         "--dry-run"] + create},
    {"label": "sfdisk --no-act", "stdin": f"{work}/sfdisk.script",
     "argv": [sfdisk, "--no-act", "--quiet", "--no-reread", "--no-tell-kernel",
              f"{work}/empty.img"], "ref": True}]},
  {"name": "/STATUS, 1 disk of 25 entries", "repeat": 10, "commands": [
    {"label": "quelm /STATUS", "argv": [quelm, f"--disk={disk1}", "/STATUS"]},
    {"label": "sfdisk --list", "argv": [sfdisk, "--list", disk1], "ref": True}]},
  {"name": "/STATUS, 8 disks of 25 entries", "repeat": 10, "commands": [
    {"label": "quelm /STATUS", "argv": [quelm] + disks + ["/STATUS"]},
    {"label": "sfdisk --list", "argv": [sfdisk, "--list"] + [d[7:] for d in disks],
     "ref": True}]},
  {"name": "creation (1 /PRI:500 /EXT:7000 /LOG:300) against its floor", "commands": [
    {"label": "quelm create", "prep": rm("c.img"),
     "argv": [quelm, f"--disk={work}/c.img,chs=1024/255/63,create"] + create},
    {"label": "floor", "prep": rm("c.img"),
     "argv": [f"{work}/floor", f"{work}/c.img", size, f"{work}/create.writes"], "ref": True}]},
  {"name": "--layout of 5 and of 4 DOS drives against their floors", "commands": [
    {"label": "quelm --layout, 5 drives", "prep": rm("l.img"),
     "argv": [quelm, f"--disk={work}/l.img,chs=1024/255/63,create", f"--layout={work}/five.txt"]},
    {"label": "floor, 5 drives", "prep": rm("l.img"), "ref": True,
     "argv": [f"{work}/floor", f"{work}/l.img", size, f"{work}/l5.writes"]},
    {"label": "quelm --layout, 4 drives", "prep": rm("l.img"),
     "argv": [quelm, f"--disk={work}/l.img,chs=1024/255/63,create", f"--layout={work}/four.txt"]},
    {"label": "floor, 4 drives", "prep": rm("l.img"),
     "argv": [f"{work}/floor", f"{work}/l.img", size, f"{work}/l4.writes"]}]},
]
json.dump(groups, sys.stdout)
EOF

echo "free sectors: disk 1 $free_disk1, full ${free_full:-0}; writes recorded: creation $n_create," \
  "layout of 5 drives $n_l5, of 4 $n_l4"
echo "runs per figure: $runs ($((runs * 10)) for those of a few milliseconds), interleaved;" \
  "median ms, ratio to the reference"
echo
python3 "$bench/interleave.py" "$work/spec.json" "$runs" "$work/results.json"
python3 - "$work/results.json" <<'EOF'
import json, sys
r = {g["name"]: g["medians"] for g in json.load(open(sys.argv[1]))}
if len(r) < 10: sys.exit()
f = r["--format of 5 drives (layout + format)"]
alone = f["quelm --layout alone"]
step_q = f["quelm --layout --format"] - alone
step_h = f["quelm --layout, mkfs.fat by hand"] - alone
print()
print(f"format step alone: quelm {step_q:.2f} ms, mkfs.fat by hand {step_h:.2f} ms, "
      f"ratio {step_q / step_h:.2f}")
l = r["--layout of 5 and of 4 DOS drives against their floors"]
dq = l["quelm --layout, 5 drives"] - l["quelm --layout, 4 drives"]
df = l["floor, 5 drives"] - l["floor, 4 drives"]
print(f"one more logical drive in a layout: quelm +{dq:.2f} ms, floor +{df:.2f} ms")
EOF
