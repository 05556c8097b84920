#!/usr/bin/env bash
# Builds Corvel Explorer (release) and starts it on the given folder.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
./scripts/setup.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release --target corvel-explorer
cd - >/dev/null
exec "$here/build-release/corvel-explorer" "$@"
