#!/usr/bin/env bash
# Builds Corvel Explorer with its tests and every benchmark program (built so
# that none can rot unseen; bench/run.sh runs them) and runs every test
# (offscreen).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh tests
cmake -S . -B build-tests -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVEL_TESTS=ON -DCORVEL_BENCH=ON >/dev/null
cmake --build build-tests
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build-tests --output-on-failure -j "$jobs" "$@"
