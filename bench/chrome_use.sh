#!/usr/bin/env bash
# chrome_use through the real extension: runs the end-to-end test (quorlen-agent mcp, the bridge,
# the extension in headless Chromium) and prints its measured figures: the median round trip of a
# snapshot of a small page from call_methods to result, and how long the extension needs after a
# forced service-worker stop to serve the next command. Usage: bench/chrome_use.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$build"
ctest -R '^browser\.install$|^integration\.chrome_use\.extension$' -V 2>&1 | grep -E 'measured:|tests passed|tests failed'
