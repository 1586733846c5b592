#!/usr/bin/env bash
# Figures of the release bundle: its size (compressed, extracted, installed), and with hyperfine the
# installed program's `self-test`, `install --no-setup` into a fresh prefix (the staged copy's
# self-test included) and the whole installer. Reports figures; asserts nothing.
# Usage: bench/bundle.sh [build-dir]   (default: build/; the bundle is packaged from its quorlen-agent)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$root/scripts/package.sh" --build-dir "$build" --out "$tmp/artifacts" >/dev/null
tarball=$(echo "$tmp"/artifacts/quorlen-agent-*-linux-x64.tar.gz)
mkdir "$tmp/extracted"
tar -xzf "$tarball" -C "$tmp/extracted"
program=$(echo "$tmp"/extracted/quorlen-agent-*-linux-x64)
"$program/quorlen-agent" install --prefix "$tmp/prefix" --no-setup >/dev/null

echo "Tarball:    $(stat -c %s "$tarball") bytes"
echo "Installer:  $(stat -c %s "$tmp"/artifacts/*.run) bytes"
echo "Extracted:  $(du -sb "$program" | cut -f1) bytes (executable $(stat -c %s "$program/quorlen-agent"), lib/ $(du -sb "$program/lib" | cut -f1))"
echo "Installed:  $(du -sb "$tmp/prefix" | cut -f1) bytes"

hyperfine --warmup 3 --runs 30 -N "$tmp/prefix/app/quorlen-agent self-test"
hyperfine --warmup 1 --runs 15 --prepare "rm -rf $tmp/fresh" \
  "$program/quorlen-agent install --prefix $tmp/fresh --no-setup"
# The whole installer: payload check, extraction into a temporary folder, then the same installation.
hyperfine --warmup 1 --runs 10 --prepare "rm -rf $tmp/fresh" \
  "sh $(echo "$tmp"/artifacts/*.run) --prefix $tmp/fresh --no-setup"
