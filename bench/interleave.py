#!/usr/bin/env python3
"""Times groups of commands side by side, interleaved: each round runs every
command of a group once (the order turned round every other round, so that
neither side always runs on a warm or a cold cache), each after its untimed
preparation. Prints the median wall time of each command and its ratio to
the group's reference (the command marked "ref"). Not a test: it prints
figures.

    interleave.py SPEC.json RUNS

SPEC.json is a list of groups: {"name": ..., "commands": [{"label": ...,
"argv": [...], "prep": "shell text" (optional), "stdin": "path" (optional),
"ref": true (one of them)}, ...], "repeat": N (optional: N times RUNS rounds,
for commands of a few milliseconds)}. A command runs without a shell (posix_spawn),
its output thrown away. ONLY=TEXT in the environment runs only the groups
whose name holds TEXT."""
import json
import os
import statistics
import subprocess
import sys
import time

WARMUP = 3


def run(command, null):
    if command.get("prep"):
        subprocess.run(command["prep"], shell=True, check=True)
    actions = [(os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    if command.get("stdin"):
        actions.append((os.POSIX_SPAWN_OPEN, 0, command["stdin"], os.O_RDONLY, 0))
    argv = command["argv"]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=actions)
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code not in command.get("codes", [0]):
        sys.exit(f"{command['label']}: exit code {code}: {' '.join(argv)}")
    return elapsed


def main():
    groups = json.load(open(sys.argv[1]))
    runs = int(sys.argv[2])
    null = os.open(os.devnull, os.O_WRONLY)
    results = []
    only = os.environ.get("ONLY", "")
    for group in groups:
        if only and only not in group["name"]:
            continue
        commands = group["commands"]
        times = [[] for _ in commands]
        rounds = runs * group.get("repeat", 1)
        for round_ in range(WARMUP + rounds):
            order = list(range(len(commands)))
            if round_ % 2:
                order.reverse()
            for i in order:
                t = run(commands[i], null)
                if round_ >= WARMUP:
                    times[i].append(t)
        medians = [statistics.median(t) * 1000 for t in times]
        ref = next(i for i, c in enumerate(commands) if c.get("ref"))
        print(f"{group['name']}")
        for c, m in zip(commands, medians):
            print(f"  {c['label']:<44} {m:9.2f} ms  {m / medians[ref]:6.2f}")
        results.append({"name": group["name"],
                        "medians": {c["label"]: m for c, m in zip(commands, medians)}})
        sys.stdout.flush()
    if len(sys.argv) > 3:
        json.dump(results, open(sys.argv[3], "w"), indent=1)


main()
