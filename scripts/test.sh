#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the normal build, then
# the unit tests, and the few other tests labelled `asan`, again under AddressSanitizer and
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
mapfile -t unit_targets < <(ninja -C "$asan" -t targets all | grep -o '^test_unit_[A-Za-z0-9_]*' | sort -u)
# A test folder whose labels.txt says `asan` is built and run there too: its target is
# test_<kind>_<folder> and its tests are named <kind>.<folder>.*
mapfile -t asan_folders < <(cd "$root/tests" && grep -lx asan */*/labels.txt 2>/dev/null | xargs -r -n1 dirname)
asan_targets=() asan_tests=()
for f in "${asan_folders[@]}"; do
  asan_targets+=("test_${f/\//_}")
  asan_tests+=("^${f/\//\\.}\\.")
done
cmake --build "$asan" --target "${unit_targets[@]}" "${asan_targets[@]}"
sanitized() {
  (cd "$asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2 --timeout 900 "$@")
}
sanitized -L unit
if [ ${#asan_tests[@]} -gt 0 ]; then
  sanitized -R "$(IFS='|'; echo "${asan_tests[*]}")"
fi
