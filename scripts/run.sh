#!/usr/bin/env bash
# Builds Tilvane-Video (optimised) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=OFF -DTL_BUILD_GUI=ON -DTL_SANITIZE=OFF -DTL_TSAN=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target tilvane-video
exec "$build/app/tilvane-video" "$@"
