#!/usr/bin/env bash
# Fuzzes every reader of outside bytes with libFuzzer under the address and undefined-behaviour
# sanitizers, starting from seeds that our own writers make now.
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [target ...]   (default: every target)
#
# TL_FUZZ_JOBS targets run at once (default 4). TL_FUZZ_GUI=1 also builds and fuzzes the readers
# that live in the window programs' libraries (with Qt). The growing corpus is kept in build/fuzz/corpus/,
# so later runs go on where earlier ones stopped; findings land in build/fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
jobs=${TL_FUZZ_JOBS:-4}
if [ "$#" -gt 0 ]; then
    targets=("$@")
else
    mapfile -t targets < <(sed -n '/^set(TL_FUZZ_TARGETS/,/^)/{/^  [a-z_0-9]*$/p}' "$root/fuzz/targets.cmake" | tr -d ' ')
    if [ "${TL_FUZZ_GUI:-0}" = 1 ]; then
        mapfile -t -O "${#targets[@]}" targets < <(sed -n '/^set(TL_FUZZ_GUI_TARGETS/,/^)/{/^  [a-z_0-9]*$/p}' "$root/fuzz/targets.cmake" | tr -d ' ')
    fi
fi
gui=OFF
[ "${TL_FUZZ_GUI:-0}" = 1 ] && gui=ON

build="$root/build/fuzz"
[ "${TL_FUZZ_GUI:-0}" = 1 ] && build="$root/build/fuzz-gui"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTL_FUZZ=ON \
    -DTL_SANITIZE=ON -DTL_BUILD_GUI=$gui -DTL_BUILD_TESTS=OFF -DTL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target tl_fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

rm -rf "$build/seeds"
"$build/fuzz/tl_fuzz_seeds" "$build/seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

fuzz_one() {
    local t=$1
    mkdir -p "$build/corpus/$t" "$build/findings/$t" "$build/seeds/$t"
    local kept="$root/tests/fuzz/$t"
    [ -d "$kept" ] || kept="$build/seeds/$t"
    if "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$build/findings/$t/" "$build/corpus/$t" "$build/seeds/$t" "$kept" \
        >"$build/findings/$t.log" 2>&1; then
        echo "fuzz_$t: no finding in ${seconds} s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/findings/$t.log" | grep -o '[0-9]*$') runs)"
    else
        echo "fuzz_$t: FINDING, see $build/findings/$t.log and $build/findings/$t/"
        return 1
    fi
}
export -f fuzz_one
export build root seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one {}'
