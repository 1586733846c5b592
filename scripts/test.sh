#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite in the normal build, the
# release bundle packaged, installed and self-tested, then the unit tests and a few integration
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer. The wall time of each stage is
# printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

stages=()
stage_start=$SECONDS
stage() {  # stage NAME: closes the stage that ran since the last call
  stages+=("$(printf '%-18s %5d s' "$1" $((SECONDS - stage_start)))")
  stage_start=$SECONDS
}
report() {
  echo "Stage times:"
  printf '  %s\n' "${stages[@]}"
}
trap report EXIT

"$root/scripts/install-deps.sh"
stage dependencies
"$root/scripts/build.sh" "$root/build" -DQUORLEN_WERROR=$werror
stage build
(cd "$root/build" && ctest --output-on-failure -j2 --timeout 900 -LE fuzz)
stage tests

# The release bundle as a person gets it: packaged from the normal build, extracted, installed into a
# temporary prefix, and the installed program's self-test.
bundle_dir=$(mktemp -d)
"$root/scripts/package.sh" --build-dir "$root/build" --out "$bundle_dir/artifacts"
mkdir "$bundle_dir/extracted"
tar -xzf "$bundle_dir"/artifacts/quorlen-agent-*-linux-x64.tar.gz -C "$bundle_dir/extracted"
"$bundle_dir"/extracted/quorlen-agent-*-linux-x64/quorlen-agent install --prefix "$bundle_dir/prefix" --no-setup
self_test=$("$bundle_dir/prefix/app/quorlen-agent" self-test)
echo "Installed self-test: $self_test"
expected='\{"ok": true, "version": "[0-9]+\.[0-9]+\.[0-9]+", "method_count": [1-9][0-9]*, "ordered_batch": true, '
expected+='"shell": true, "png": true, "websocket": true, "tls_context": true, "extension_assets": true, '
expected+='"web_ui": true, "update_trust_root": true, "network_enrollment": false\}'
if ! grep -Eqx "$expected" <<<"$self_test"; then
  echo "The installed bundle's self-test printed an unexpected result" >&2
  exit 1
fi
rm -rf "$bundle_dir"
stage bundle
# The fuzzers' own clang++ build first, so that its time shows apart from the fuzzing (the fuzz
# run below finds it up to date).
(cd "$root/build" && ctest --output-on-failure -R '^fuzz\.build$')
stage "fuzz build"
(cd "$root/build" && ctest --output-on-failure -j2 --timeout 900 -L fuzz)
stage fuzz

# The sanitizer tree builds only what runs there. Its warnings are not errors: g++'s flow-based
# warnings misfire on sanitizer-instrumented code, and the normal build above already holds every
# warning to -Werror. It builds unoptimised: instrumented Beast and Asio code at -O2 took four times as
# long to compile, and the sanitizers see more without the optimiser.
asan="$root/build-asan"
cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g -DNDEBUG" \
  -DQUORLEN_WERROR=OFF -DQUORLEN_SANITIZE=ON -DQUORLEN_BENCH=OFF >/dev/null
# The configure step lists what runs here: every unit executable and the few integration ones
# marked SANITIZED in tests/CMakeLists.txt, as "target pattern" lines.
mapfile -t sanitized_targets < <(cut -d' ' -f1 "$asan/sanitized-tests.txt" | sed '/^$/d')
pattern=$(cut -s -d' ' -f2 "$asan/sanitized-tests.txt" | sed '/^$/d' | paste -sd'|')
cmake --build "$asan" --target "${sanitized_targets[@]}"
stage "sanitizer build"
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$root/tests/lsan.supp" \
  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j2 --timeout 900 -R "$pattern")
stage "sanitizer tests"
