#!/bin/sh
# Bytes the program writes to the terminal for one scripted session, against
# the number of screen cells that changed on the way (each frame the terminal
# showed at a key wait, compared with the one before, character and colours).
# Not a test: it prints the figures. Needs tmux and python3.
#
#   bench/terminal_bytes.sh [BUILD_DIR]      (default: build)
set -eu
build=${1:-build}
quelm=$(cd "$build" && pwd)/quelm
[ -x "$quelm" ] || { echo "no quelm binary in $build" >&2; exit 1; }
work=$(mktemp -d)
sock=quelmbench$$
T="tmux -u -L $sock -f /dev/null"
trap '$T kill-server 2>/dev/null || true; rm -rf "$work"' EXIT

cat >"$work/run" <<EOS
while [ ! -e '$work/go' ]; do sleep 0.01; done
exec '$quelm' --disk='$work/d.img',chs=615/4/17,create
EOS
$T new-session -d -s q -x 80 -y 25 -e LANG=C.UTF-8 "sh '$work/run'"
$T set-option -t q remain-on-exit on
$T pipe-pane -o -t q "cat >>'$work/bytes.raw'"
frame=0
capture() {
  # Wait until two captures in a row agree, so the frame is complete.
  prev=
  for _ in $(seq 200); do
    cur=$($T capture-pane -p -e -N -t q)
    [ "$cur" = "$prev" ] && break
    prev=$cur
    sleep 0.02
  done
  printf '%s\n' "$cur" >"$work/frame$(printf %03d $frame)"
  frame=$((frame + 1))
}
wait_for() {
  for _ in $(seq 500); do
    $T capture-pane -p -t q | grep -qF -- "$1" && return 0
    sleep 0.02
  done
  echo "timed out waiting for: $1" >&2
  exit 1
}
step() {  # keys, then the text that shows they were read
  $T send-keys -t q $1
  wait_for "$2"
  capture
}

capture                             # the terminal before the program starts
touch "$work/go"
wait_for "Enter choice:"; capture
# A key is read only after the type-ahead was emptied: each step waits for
# the screen that shows its key was taken.
step 4 "Enter choice: [4]"
step Enter "Display Partition Information"
step Escape "4. Display partition information"
step Enter "Create DOS Partition or Logical DOS Drive"
step Enter "maximum available size"
step Escape "4. Display partition information"
$T send-keys -t q Escape
for _ in $(seq 500); do
  [ "$($T display-message -p -t q '#{pane_dead}')" = 1 ] && break
  sleep 0.02
done
sleep 0.2                           # let pipe-pane drain
capture                             # the terminal given back

python3 - "$work" <<'EOP'
import glob, re, sys
def cells(path):
    rows, state = [], (-1, -1, False, False)
    for line in open(path, encoding="utf-8", errors="replace").read().split("\n")[:25]:
        row, i = [], 0
        while i < len(line):
            m = re.match(r"\x1b\[([0-9;]*)m", line[i:])
            if m:
                fg, bg, bold, blink = state
                codes = [int(c) if c else 0 for c in m.group(1).split(";")] or [0]
                j = 0
                while j < len(codes):
                    c = codes[j]
                    if c == 0: fg, bg, bold, blink = -1, -1, False, False
                    elif c == 1: bold = True
                    elif c == 5: blink = True
                    elif c == 22: bold = False
                    elif c == 25: blink = False
                    elif 30 <= c <= 37: fg = c - 30
                    elif c == 39: fg = -1
                    elif 40 <= c <= 47: bg = c - 40
                    elif c == 49: bg = -1
                    elif 90 <= c <= 97: fg = c - 82
                    elif 100 <= c <= 107: bg = c - 92
                    elif c in (38, 48) and j + 2 < len(codes):
                        if c == 38: fg = codes[j + 2]
                        else: bg = codes[j + 2]
                        j += 2
                    j += 1
                state = (fg, bg, bold, blink)
                i += m.end()
                continue
            if line[i] == "\x1b":  # any other sequence: skip it
                m = re.match(r"\x1b\[[0-9;?]*[A-Za-z]", line[i:])
                i += m.end() if m else 1
                continue
            row.append((line[i],) + state)
            i += 1
        row += [(" ",) + state] * (80 - len(row))
        rows.append(row[:80])
    rows += [[(" ", -1, -1, False, False)] * 80] * (25 - len(rows))
    return rows
frames = [cells(f) for f in sorted(glob.glob(sys.argv[1] + "/frame*"))]
changed = sum(a != b for f0, f1 in zip(frames, frames[1:]) for r0, r1 in zip(f0, f1)
              for a, b in zip(r0, r1))
size = len(open(sys.argv[1] + "/bytes.raw", "rb").read())
print(f"frames: {len(frames)}")
print(f"cells changed: {changed}")
print(f"bytes written to the terminal: {size}")
print(f"bytes per changed cell: {size / changed:.2f} (target at most 1.50)")
EOP
