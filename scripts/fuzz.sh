#!/usr/bin/env bash
# Builds the parser fuzz targets (XML, JSON, settings documents) with clang and
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, and runs each
# for FUZZ_SECONDS seconds (default 60). Not part of CI.
# FUZZ_BUILD_DIR names the build folder (default build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_EACH="${FUZZ_SECONDS:-60}"
FLAGS="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DREELTUNE_TESTS=OFF \
  -DCMAKE_C_FLAGS="$FLAGS -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$FLAGS -fsanitize=fuzzer-no-link"
cmake --build "$BUILD_DIR" --target documents

LIBS=$(find "$BUILD_DIR" -name 'lib*.a' | sort)
# shellcheck disable=SC2086
EXTRA=$(pkg-config --libs libzip zlib)

status=0
for target in XML JSON Ini; do
  name=$(echo "$target" | tr '[:upper:]' '[:lower:]')
  exe="$BUILD_DIR/fuzz-$name"
  # shellcheck disable=SC2086
  clang++ -std=c++20 $FLAGS -fsanitize=fuzzer -I. "tests/fuzz/Fuzz$target.cpp" \
    -Wl,--start-group $LIBS -Wl,--end-group $EXTRA -lpthread -ldl -o "$exe"
  corpus="$BUILD_DIR/corpus-$name"
  mkdir -p "$corpus" "$BUILD_DIR/crashes-$name"
  cp tests/fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== fuzzing $target for $SECONDS_EACH s"
  if ! "$exe" "$corpus" -max_total_time="$SECONDS_EACH" -max_len=8192 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD_DIR/crashes-$name/" -print_final_stats=1 2>"$BUILD_DIR/fuzz-$name.log"; then
    echo "!! $target: crash found, see $BUILD_DIR/fuzz-$name.log and $BUILD_DIR/crashes-$name/"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$BUILD_DIR/fuzz-$name.log" || true
done
exit $status
