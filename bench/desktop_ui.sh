#!/usr/bin/env bash
# Cold start of the desktop shell as a person meets it: `quorlen-agent ui --browser` from exec to
# the first byte of the served page. A stand-in `xdg-open` hands the page's address to this
# script, which fetches it at once; each run ends the program by pid. Reports figures; asserts
# nothing.
# Usage: bench/desktop_ui.sh [build-dir] [runs]   (default: build/, 20)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-20}
agent="$build/quorlen-agent"
[ -x "$agent" ] || { echo "no $agent: build first" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"
cat > "$tmp/bin/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$1" > "$STANDIN_OPENED.tmp" && mv "$STANDIN_OPENED.tmp" "$STANDIN_OPENED"
SH
chmod 700 "$tmp/bin/xdg-open"

python3 - "$agent" "$tmp" "$runs" <<'PY'
import os, socket, statistics, subprocess, sys, time, urllib.parse
agent, tmp, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, PATH=f"{tmp}/bin:/usr/bin:/bin", HOME=f"{tmp}/home", XDG_STATE_HOME=f"{tmp}/state",
           XDG_CONFIG_HOME=f"{tmp}/config", DISPLAY="", WAYLAND_DISPLAY="")
opened = f"{tmp}/opened"
env["STANDIN_OPENED"] = opened
figures = []
for run in range(runs):
    if os.path.exists(opened):
        os.remove(opened)
    start = time.perf_counter()
    child = subprocess.Popen([agent, "ui", "--browser", "--state-dir", f"{tmp}/s"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        while not os.path.exists(opened):
            if child.poll() is not None:
                sys.exit("ui --browser ended without opening a page: " + child.stdout.read().decode().strip())
            if time.perf_counter() - start > 10:
                sys.exit("no page was opened within 10 s")
            time.sleep(0.0002)
        url = urllib.parse.urlsplit(open(opened).read().strip())
        with socket.create_connection((url.hostname, url.port), timeout=10) as s:
            s.sendall(f"GET {url.path or '/'} HTTP/1.1\r\nHost: {url.netloc}\r\n\r\n".encode())
            s.recv(1)
        figures.append((time.perf_counter() - start) * 1000)
    finally:
        child.kill()
        child.wait()
figures.sort()
print(f"ui --browser, exec to first served byte over {runs} runs: median {statistics.median(figures):.1f} ms, "
      f"min {figures[0]:.1f} ms, max {figures[-1]:.1f} ms")
PY
