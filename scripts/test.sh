#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the normal build, then
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

"$root/scripts/build.sh" "$root/build" -DQUORLEN_WERROR=$werror
(cd "$root/build" && ctest --output-on-failure -j2 --timeout 600)

"$root/scripts/build.sh" "$root/build-asan" -DQUORLEN_WERROR=$werror -DQUORLEN_SANITIZE=ON -DQUORLEN_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j2 --timeout 600 -L unit)
