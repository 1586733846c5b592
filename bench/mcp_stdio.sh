#!/usr/bin/env bash
# Figures of `quorlen-agent mcp` over stdio: start-up to a served initialize, the median round trip
# of read_file (base64) on a 1 KiB and a 10 MiB file beside `cat file | base64` and beside the
# client's floor (the same client against a server that answers at once; for the large answer, a
# stand-in that writes the same answer line at once), and the server's resident memory when idle.
# Reports figures; asserts nothing.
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
import json, os, statistics, subprocess, sys, time

agent, tmp = sys.argv[1], sys.argv[2]


class Lines:
    """Answer lines read in large chunks. Python's buffered readline takes 42 ms for a 28 MB line
    on its own (it grows its buffer step by step), more than the server takes to produce it, so the
    client would measure itself; here each chunk is searched once and the line joined once. Reads
    of 64 KiB stay below the allocator's mmap threshold, so a small answer costs no fresh mapping."""

    def __init__(self, fd):
        self.fd, self.rest = fd, b""

    def next(self):
        chunks, at = [self.rest], self.rest.find(b"\n")
        while at < 0:
            chunk = os.read(self.fd, 1 << 16)
            if not chunk:
                return b""
            chunks.append(chunk)
            at = chunk.find(b"\n")
        last = chunks.pop()
        self.rest = last[at + 1:]
        chunks.append(last[:at + 1])
        return b"".join(chunks)


proc = subprocess.Popen([agent, "mcp", "--env-file", f"{tmp}/agent.env"], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)
answers = Lines(proc.stdout.fileno())
next_id = 1

def request_line(method, params):
    global next_id
    next_id += 1
    return (json.dumps({"jsonrpc": "2.0", "id": next_id, "method": method, "params": params}) + "\n").encode()

def send(line):
    proc.stdin.write(line)
    proc.stdin.flush()
    return answers.next()  # the whole answer line has arrived

def request(method, params):
    return send(request_line(method, params))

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
STAND_IN = """
import fcntl, os, sys
answer = open(sys.argv[1], "rb").read()
try:
    fcntl.fcntl(1, getattr(fcntl, "F_SETPIPE_SZ", 1031), 1 << 20)
except OSError:
    pass
for _ in sys.stdin.buffer:
    view = memoryview(answer)
    while view:
        view = view[os.write(1, view):]
"""
floor_proc = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
floor_line = (json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {}}) + "\n").encode()
def floor_of(server, line, runs):
    times, lines = [], Lines(server.stdout.fileno())
    for _ in range(runs):
        start = time.perf_counter()
        server.stdin.write(line)
        server.stdin.flush()
        lines.next()
        times.append(time.perf_counter() - start)
    server.stdin.close()
    server.wait(timeout=20)
    return statistics.median(times)

floor = floor_of(floor_proc, floor_line, 2000)
print(f"floor (cat as the server): median {floor * 1e6:.1f} us over 2000 round trips")

stats = json.load(open(f"{tmp}/cat_small.json"))["results"][0]["median"], json.load(open(f"{tmp}/cat_large.json"))["results"][0]["median"]
for name, runs, cat_median in (("small.bin (1 KiB)", 2000, stats[0]), ("large.bin (10 MiB)", 20, stats[1])):
    params = {"name": "call_methods",
              "arguments": {"calls": [{"method": "read_file", "command": {"path": f"{tmp}/{name.split()[0]}", "encoding": "base64"}}]}}
    # Encoded before the clock starts, as the floor's line is: the client's own JSON encoding (several
    # microseconds in Python) is no part of the server's share.
    lines = [request_line("tools/call", params) for _ in range(runs)]
    times = []
    for request_bytes in lines:
        start = time.perf_counter()
        line = send(request_bytes)
        times.append(time.perf_counter() - start)
    answer = json.loads(line)
    assert answer["result"]["structuredContent"]["hasErrors"] is False, answer
    median = statistics.median(times)
    print(f"read_file {name}: median {median * 1000:.3f} ms over {runs} round trips (floor + {(median - floor) * 1e6:.0f} us); "
          f"cat | base64 median {cat_median * 1000:.2f} ms; ratio {median / cat_median:.2f}x")
    if len(line) > 1 << 20:
        # The client's own share of a large answer: a stand-in that writes the same answer line at
        # once (through a pipe grown as the server grows its own), read by the same client.
        with open(f"{tmp}/answer.line", "wb") as f:
            f.write(line)
        stand_in = subprocess.Popen([sys.executable, "-c", STAND_IN, f"{tmp}/answer.line"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        large_floor = floor_of(stand_in, b"{}\n", runs)
        print(f"  the same {len(line) / 1e6:.1f} MB answer from a stand-in that writes it at once: median "
              f"{large_floor * 1000:.2f} ms; server's share {(median - large_floor) * 1000:.2f} ms")
print(f"RSS after the reads: {rss_kib() / 1024:.1f} MiB")
proc.stdin.close()
print(f"exit status at end of input: {proc.wait(timeout=20)}")
PY
echo "== start-up median: $(python3 -c "import json;print(f'{json.load(open(\"$tmp/start.json\"))[\"results\"][0][\"median\"]*1000:.2f} ms')")"
