#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# BUILD_DIR names the build folder (default build/); SANITIZE=0 builds
# without AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR="${BUILD_DIR:-build}"
SANITIZE="${SANITIZE:-1}"
san=OFF
[ "$SANITIZE" = "1" ] && san=ON

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREELTUNE_SANITIZE="$san"
cmake --build "$BUILD_DIR" -j "$(nproc)"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
