#!/usr/bin/env bash
# Figures of `quorlen-agent mcp` over stdio: start-up to a served initialize, the median round trip
# of read_file (base64) on a 1 KiB and a 10 MiB file beside `cat file | base64` and beside the
# client's floor (the same client against a server that answers at once), and the server's
# resident memory when idle. Reports figures; asserts nothing.
# Usage: bench/mcp_stdio.sh [build-dir]   (default: build/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
agent="$build/quorlen-agent"
[ -x "$agent" ] || { echo "no $agent: build first" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps.sh)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/agent.env" <<EOF
QUORLEN_MCP_DEFAULT_PROJECT_PATH=$tmp/projects
QUORLEN_MCP_SKILLS_PATH=$tmp/skills
QUORLEN_MCP_FILE_STORE=$tmp/store
EOF
head -c 1024 /dev/urandom >"$tmp/small.bin"
head -c 10485760 /dev/urandom >"$tmp/large.bin"
printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}}' \
  >"$tmp/init.jsonl"

echo "== start-up to a served initialize (process start, initialize answer, exit at end of input)"
hyperfine --style basic --warmup 3 --runs 40 --export-json "$tmp/start.json" \
  "$agent mcp --env-file $tmp/agent.env < $tmp/init.jsonl > /dev/null" | grep -E "Time|Range"

echo "== cat file | base64"
hyperfine --style basic --warmup 3 --runs 40 --export-json "$tmp/cat_small.json" \
  "cat $tmp/small.bin | base64 > /dev/null" | grep -E "Time|Range"
hyperfine --style basic --warmup 2 --runs 20 --export-json "$tmp/cat_large.json" \
  "cat $tmp/large.bin | base64 > /dev/null" | grep -E "Time|Range"

echo "== read_file round trips over stdio, idle memory"
python3 - "$agent" "$tmp" <<'PY'
import json, statistics, subprocess, sys, time

agent, tmp = sys.argv[1], sys.argv[2]
proc = subprocess.Popen([agent, "mcp", "--env-file", f"{tmp}/agent.env"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)  # buffered: an unbuffered readline reads byte by byte
next_id = 1

def request(method, params):
    global next_id
    next_id += 1
    proc.stdin.write((json.dumps({"jsonrpc": "2.0", "id": next_id, "method": method, "params": params}) + "\n").encode())
    proc.stdin.flush()
    return proc.stdout.readline()  # the whole answer line has arrived

def rss_kib():
    with open(f"/proc/{proc.pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))

request("initialize", {"protocolVersion": "2025-11-25", "capabilities": {}, "clientInfo": {"name": "b", "version": "1"}})
proc.stdin.write(b'{"jsonrpc":"2.0","method":"notifications/initialized"}\n')
proc.stdin.flush()
time.sleep(2.0)  # let start-up work (the code digest) finish
print(f"idle RSS after initialize: {rss_kib() / 1024:.1f} MiB")

# The floor: the same client against `cat`, a stand-in server that answers at once (it echoes the
# request line), so the read_file figures below minus this are the server's share.
floor_proc = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
floor_line = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {}}) + "\n").encode()
floor_times = []
for _ in range(2000):
    start = time.perf_counter()
    floor_proc.stdin.write(floor_line)
    floor_proc.stdin.flush()
    floor_proc.stdout.readline()
    floor_times.append(time.perf_counter() - start)
floor_proc.stdin.close()
floor_proc.wait(timeout=20)
floor = statistics.median(floor_times)
print(f"floor (cat as the server): median {floor * 1e6:.1f} us over {len(floor_times)} round trips")

stats = json.load(open(f"{tmp}/cat_small.json"))["results"][0]["median"], json.load(open(f"{tmp}/cat_large.json"))["results"][0]["median"]
for name, runs, cat_median in (("small.bin (1 KiB)", 2000, stats[0]), ("large.bin (10 MiB)", 20, stats[1])):
    params = {"name": "call_methods",
              "arguments": {"calls": [{"method": "read_file", "command": {"path": f"{tmp}/{name.split()[0]}", "encoding": "base64"}}]}}
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        line = request("tools/call", params)
        times.append(time.perf_counter() - start)
    answer = json.loads(line)
    assert answer["result"]["structuredContent"]["hasErrors"] is False, answer
    median = statistics.median(times)
    print(f"read_file {name}: median {median * 1000:.3f} ms over {runs} round trips (floor + {(median - floor) * 1e6:.0f} us); "
          f"cat | base64 median {cat_median * 1000:.2f} ms; ratio {median / cat_median:.2f}x")
print(f"RSS after the reads: {rss_kib() / 1024:.1f} MiB")
proc.stdin.close()
print(f"exit status at end of input: {proc.wait(timeout=20)}")
PY
echo "== start-up median: $(python3 -c "import json;print(f'{json.load(open(\"$tmp/start.json\"))[\"results\"][0][\"median\"]*1000:.2f} ms')")"
