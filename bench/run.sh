#!/usr/bin/env bash
# Builds the benchmark programs (release) and runs every benchmark script in
# bench/suites/, each of which builds its own corpus under bench/corpus/ and
# prints its timings beside the standard tool and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh tests
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVEL_BENCH=ON >/dev/null
cmake --build build-bench
export CORVEL_BENCH_BIN="$PWD/build-bench/bench"
export CORVEL_BENCH_CORPUS="${CORVEL_BENCH_CORPUS:-$PWD/bench/corpus}"
mkdir -p "$CORVEL_BENCH_CORPUS"
status=0
for suite in bench/suites/*.sh; do
    [ -e "$suite" ] || continue
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$(basename "$suite" .sh)"; then
        continue
    fi
    echo "== $(basename "$suite" .sh)"
    bash "$suite" || status=1
done
exit $status
