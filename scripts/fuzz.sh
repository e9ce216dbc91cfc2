#!/usr/bin/env bash
# Builds the parser fuzz targets with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (CMake option REELTUNE_FUZZ), and runs each for
# FUZZ_SECONDS seconds (default 60), or FUZZ_RUNS executions when that is set.
# FUZZ_TARGETS limits the run to some targets ("xml json"); FUZZ_BUILD_DIR
# names the build folder (default build-fuzz/). Each target keeps its corpus
# in $FUZZ_BUILD_DIR/corpus-<name>, seeded from tests/fuzz/seeds/<name>/ and
# from tests/fuzz/make_seeds.py. FUZZ_OPT sets the optimisation level
# (default -O1, which it prints). Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-60}"
RUNS="${FUZZ_RUNS:-}"
# The optimisation level is the one in FLAGS: the build type adds only
# NDEBUG (its own "-O2 -g" would come after FLAGS on the command line and win).
OPT="${FUZZ_OPT:--O1}"
FLAGS="-g $OPT -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DREELTUNE_TESTS=OFF -DREELTUNE_FUZZ=ON \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-DNDEBUG" >/dev/null
echo "== fuzz build in $BUILD_DIR: clang $FLAGS -DNDEBUG"
# Every compile line must carry that level and no other.
others=$(grep -o -- ' -O[0-9sgz]*' "$BUILD_DIR/compile_commands.json" | sort -u | grep -v -x -- " $OPT" || true)
if [ -n "$others" ]; then
  echo "!! the fuzz build would compile with$(echo $others) as well as $OPT" >&2
  exit 2
fi

targets="${FUZZ_TARGETS:-$(tr '\n' ' ' < "$BUILD_DIR/fuzz-targets.txt")}"
build_targets=()
for t in $targets; do build_targets+=("fuzz-$t"); done
cmake --build "$BUILD_DIR" --target "${build_targets[@]}"

limit=(-max_total_time="$SECONDS_EACH")
[ -n "$RUNS" ] && limit=(-runs="$RUNS")

status=0
for name in $targets; do
  exe="$BUILD_DIR/tests/fuzz/fuzz-$name"
  corpus="$BUILD_DIR/corpus-$name"
  mkdir -p "$corpus" "$BUILD_DIR/crashes-$name"
  cp tests/fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  python3 tests/fuzz/make_seeds.py "$BUILD_DIR" "$name"
  if [ -n "$RUNS" ]; then echo "== fuzzing $name for $RUNS runs"; else echo "== fuzzing $name for $SECONDS_EACH s"; fi
  if ! "$exe" "$corpus" "${limit[@]}" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD_DIR/crashes-$name/" -print_final_stats=1 2>"$BUILD_DIR/fuzz-$name.log"; then
    echo "!! $name: crash found, see $BUILD_DIR/fuzz-$name.log and $BUILD_DIR/crashes-$name/"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$BUILD_DIR/fuzz-$name.log" || true
done
exit $status
