#!/usr/bin/env bash
# Installs the dependencies, builds QUELM and runs the whole test suite:
# every test under AddressSanitizer and UndefinedBehaviorSanitizer (the
# real binary of the end-to-end tests included), the Debian package (built
# with its hardening, checked with lintian, installed and tried on a fresh
# image), and each fuzz target for a bounded time from its corpus.
# QUELM_QUICK=1 runs the tests once on a plain build instead, and nothing
# else: the quick loop while working.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The Linux guest of the IDE geometry test (a kernel and busybox, unpacked
# into build/guest); without it, or without a network, that test skips.
QUELM_GUEST_DIR=${QUELM_GUEST_DIR:-$PWD/build/guest}
export QUELM_GUEST_DIR
scripts/fetch-guest.sh "$QUELM_GUEST_DIR" || echo "no guest kernel: the IDE guest test will skip" >&2
jobs=$(nproc)

stage() { echo "== $1 (at ${SECONDS}s)"; }

if [ "${QUELM_QUICK:-0}" = 1 ]; then
  stage "build and test"
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$jobs"
  ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
  exit 0
fi

# One build runs the suite: sanitized, lightly optimised, line tables only,
# so that a machine of two cores stays well inside the time CI allows.
stage "sanitizer build and test"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DQUELM_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j"$jobs" --timeout 600

# The IDE guest boots a wholly static quelm, which a sanitized build cannot
# make: a plain build of that one binary, and the sanitized suite's test of
# the guest run against it.
stage "IDE guest"
cmake -S . -B build-static -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-static -j"$jobs" --target quelm_static
QUELM_STATIC_BINARY=$PWD/build-static/quelm_static \
  build-sanitize/tests/e2e_tests --gtest_filter='IdeGuest.*'

stage "Debian package"
scripts/package-test.sh "$jobs"

stage "fuzz targets"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELM_TESTS=OFF -DQUELM_FUZZ=ON \
  -DQUELM_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j"$jobs"
seconds=${QUELM_FUZZ_SECONDS:-10}
# The repo's corpus is only ever read: each fuzzer grows a copy in a
# temporary directory, and a crashing input lands there too, kept on failure.
for fuzzer in build-fuzz/tests/fuzz/fuzz_*; do
  name=${fuzzer##*/fuzz_}
  corpus=tests/fuzz/corpus/$name
  work=$(mktemp -d)
  mkdir "$work/corpus"
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work/corpus"/ 2>/dev/null || true
  echo "-- $name: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$fuzzer" -seed=1 -max_total_time="$seconds" -timeout=5 \
       -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" \
       >"$work/log" 2>&1; then
    grep -v '^#[0-9]' "$work/log" | tail -n 60
    echo "fuzz target $name failed; input and log kept in $work" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "$work/log" | tail -n 1
  rm -rf "$work"
done
stage "all passed"
