#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the normal build, then
# the unit tests and a few integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

"$root/scripts/build.sh" "$root/build" -DQUORLEN_WERROR=$werror
(cd "$root/build" && ctest --output-on-failure -j2 --timeout 900)

# The sanitizer tree builds only what the unit tests need. Its warnings are not errors: g++'s
# flow-based warnings misfire on sanitizer-instrumented code, and the normal build above already
# holds every warning to -Werror.
asan="$root/build-asan"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$asan" -G Ninja -DQUORLEN_WERROR=OFF -DQUORLEN_SANITIZE=ON -DQUORLEN_BENCH=OFF >/dev/null
# The configure step lists what runs here: every unit executable and the few integration ones
# marked SANITIZED in tests/CMakeLists.txt, as "target pattern" lines.
mapfile -t sanitized_targets < <(cut -d' ' -f1 "$asan/sanitized-tests.txt" | sed '/^$/d')
pattern=$(cut -s -d' ' -f2 "$asan/sanitized-tests.txt" | sed '/^$/d' | paste -sd'|')
cmake --build "$asan" --target "${sanitized_targets[@]}"
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2 --timeout 900 -R "$pattern")
