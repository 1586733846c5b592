#!/usr/bin/env bash
# Builds the program and runs its main job: `quorlen-agent mcp`, the method core served to a local
# MCP client over stdio. Extra arguments go to it (for example `--env-file PATH`). Build output
# goes to standard error, so standard output carries nothing but the protocol.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" "$root/build" >&2
exec "$root/build/quorlen-agent" mcp "$@"
