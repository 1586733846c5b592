# Sourced by the whole-process benchmarks: `bench_program NAME [build-dir]` sets root, build and
# agent (the built program NAME), checks that it and hyperfine are there, and makes the scratch
# folder tmp; processes whose ids the script adds to pids are stopped when it ends.
bench_program() {
  root=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
  build=${2:-$root/build}
  agent="$build/$1"
  [ -x "$agent" ] || { echo "no $agent: build first" >&2; exit 1; }
  command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }
  tmp=$(mktemp -d)
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
