#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
# BUILD_DIR names the build folder (default build/); SANITIZE=0 builds
# without AddressSanitizer and UndefinedBehaviorSanitizer. With CI set,
# warnings in the project's own code are errors.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Each library is one top-level folder and includes only what sits below it.
bash scripts/check-layout.sh

BUILD_DIR="${BUILD_DIR:-build}"
SANITIZE="${SANITIZE:-1}"
san=OFF
[ "$SANITIZE" = "1" ] && san=ON
# In CI a warning in our own code fails the build.
werror=OFF
[ -n "${CI:-}" ] && werror=ON

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DREELTUNE_SANITIZE="$san" -DREELTUNE_WERROR="$werror"
cmake --build "$BUILD_DIR" -j "$(nproc)"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
