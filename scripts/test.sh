#!/usr/bin/env bash
# Builds and runs every test: a Release build, an ASan+UBSan build, a TSan build of the
# concurrent code, and a short run of each libFuzzer target; then the README's marked examples
# against a node of the Release build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
werror=${VANTOREL_WERROR:-ON}

configure() {  # dir, extra cmake args...
  local dir=$1; shift
  cmake -G Ninja -S . -B "$dir" -DVANTOREL_WERROR="$werror" "$@" >/dev/null
}

for js in mayo/tests/js wallet/tests/js desktop/tests; do
  if [ -f "$js/package-lock.json" ]; then
    npm ci --prefix "$js" --no-audit --no-fund --loglevel=error
  fi
done

echo "== Release build"
configure build/release -DCMAKE_BUILD_TYPE=Release
ninja -C build/release
echo "== ASan+UBSan build"
configure build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTOREL_SANITIZE=address -DVANTOREL_BENCH=OFF
ninja -C build/asan
echo "== TSan build"
configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_SANITIZE=thread -DVANTOREL_BENCH=OFF
ninja -C build/tsan
echo "== libFuzzer build"
CC=clang CXX=clang++ configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOREL_FUZZ=ON -DVANTOREL_TESTS=OFF -DVANTOREL_BENCH=OFF
# Only the fuzz targets (and the libraries they need) are built here.
fuzz_targets=$(ninja -C build/fuzz -t targets all | awk -F: '/^fuzz_[A-Za-z0-9_]+:/ {print $1}')
ninja -C build/fuzz $fuzz_targets

echo "== Fuzzing (short runs)"
shopt -s nullglob
for f in build/fuzz/*/fuzz_*; do
  [ -x "$f" ] || continue
  echo "-- $f"
  corpus=$(mktemp -d)
  log=$(mktemp)
  status=0
  "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=1 "$corpus" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    rm -rf "$corpus" "$log"
    echo "$f failed (exit status $status)"
    exit 1
  fi
  # The run count and the final statistics (libFuzzer prints its recommended dictionary before
  # them).
  grep -E '^(Done [0-9]+ runs|stat::)' "$log" || true
  rm -rf "$corpus" "$log"
done

echo "== TSan tests (concurrent code)"
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build/tsan -L concurrency --output-on-failure -j "$jobs"
echo "== ASan+UBSan tests"
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/asan -LE slow --output-on-failure -j "$jobs"
echo "== Release tests"
ctest --test-dir build/release --output-on-failure -j "$jobs"
echo "== README examples"
bash scripts/readme-examples.sh build/release
