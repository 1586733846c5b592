#!/usr/bin/env bash
# Cold start of the desktop shell in browser mode: from starting `quorlen-agent ui --browser` until
# its page has answered. A stand-in xdg-open (the program hands it the page's address once the
# server listens) fetches the page with curl and notes the moment the first byte arrived.
# Reports figures (start to first byte of the page, and hyperfine over a whole start-serve-stop
# cycle); asserts nothing. Where the window module is built and Xvfb is installed, also the native
# window: from starting `ui` until the page, loaded and run in the window, has called the API.
# Usage: bench/ui_cold_start.sh [build-dir] [runs]   (defaults: build/, 30)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-30}
agent="$build/quorlen-agent"
[ -x "$agent" ] || { echo "no $agent: build first" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is missing" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/state"
cat >"$tmp/bin/xdg-open" <<'SH'
#!/bin/sh
# Fetch the page; note when its first byte came (start time + curl's time to the first byte).
start=$(date +%s%N)
first=$(curl -s -o /dev/null -w '%{time_starttransfer}' "$1")
echo "$start $first" > "$UI_BENCH_MARK.tmp" && mv "$UI_BENCH_MARK.tmp" "$UI_BENCH_MARK"
SH
chmod +x "$tmp/bin/xdg-open"

# One cycle: start, wait (bounded) for the page to have answered, stop by pid.
cat >"$tmp/cycle.sh" <<SH
#!/bin/sh
rm -f "$tmp/mark"
UI_BENCH_MARK="$tmp/mark" PATH="$tmp/bin:/usr/bin:/bin" "$agent" ui --browser --state-dir "$tmp/state" >/dev/null 2>&1 &
pid=\$!
i=0
while [ ! -f "$tmp/mark" ] && [ \$i -lt 1000 ]; do sleep 0.002; i=\$((i+1)); done
kill \$pid; wait \$pid 2>/dev/null
[ -f "$tmp/mark" ]
SH
chmod +x "$tmp/cycle.sh"
"$tmp/cycle.sh"  # first run prepares the state directory and warms the file cache

samples=()
for _ in $(seq "$runs"); do
  rm -f "$tmp/mark"
  t0=$(date +%s%N)
  UI_BENCH_MARK="$tmp/mark" PATH="$tmp/bin:/usr/bin:/bin" "$agent" ui --browser --state-dir "$tmp/state" >/dev/null 2>&1 &
  pid=$!
  i=0
  while [ ! -f "$tmp/mark" ] && [ $i -lt 5000 ]; do sleep 0.001; i=$((i + 1)); done
  kill $pid
  wait $pid 2>/dev/null || true
  read -r start first < "$tmp/mark"
  samples+=("$(awk -v t0="$t0" -v s="$start" -v f="$first" 'BEGIN { printf "%.2f", (s - t0) / 1e6 + f * 1000 }')")
done
printf '%s\n' "${samples[@]}" | sort -n | awk '
  { v[NR] = $1; sum += $1 }
  END { printf "ui --browser start to first byte of the page (ms, %d runs): median %.1f, mean %.1f, min %.1f, max %.1f\n",
        NR, v[int((NR + 1) / 2)], sum / NR, v[1], v[NR] }'

if command -v hyperfine >/dev/null; then
  hyperfine --warmup 3 --runs "$runs" -N "$tmp/cycle.sh" --command-name "ui --browser: start, serve the page, stop"
  hyperfine --warmup 3 --runs "$runs" -N "$agent --version" --command-name "quorlen-agent --version (start-up alone)"
fi

# The native window, on an X server of our own: a copy of the program with a page that calls the
# API as soon as its script runs; the stand-in xdg-open notes when that call arrived.
if [ -f "$build/quorlen-agent-webview.so" ] && command -v Xvfb >/dev/null; then
  mkdir -p "$tmp/app/resources/webui"
  cp "$agent" "$build/quorlen-agent-webview.so" "$tmp/app/"
  cat >"$tmp/app/resources/webui/index.html" <<'HTML'
<!doctype html><meta name="quorlen-session" content="@@LOCAL_SESSION@@"><script src="/ui/shared-app.js"></script>
HTML
  cat >"$tmp/app/resources/webui/app.js.txt" <<'JS'
fetch("/app/api/browser/open", { method: "POST", body: JSON.stringify({ url: "https://127.0.0.1:9/shown" }),
  headers: { "X-Local-Session": document.querySelector("meta").content, "Content-Type": "application/json" } });
JS
  : >"$tmp/app/resources/webui/app.css.txt"
  cat >"$tmp/bin/xdg-open" <<'SH'
#!/bin/sh
case "$1" in https://*) date +%s%N > "$UI_BENCH_MARK.tmp" && mv "$UI_BENCH_MARK.tmp" "$UI_BENCH_MARK" ;; esac
SH
  exec 9<> <(:)
  Xvfb -displayfd 9 -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -rf "$tmp"' EXIT
  read -r -t 20 display <&9 || { echo "Xvfb did not start" >&2; exit 1; }
  window=()
  for _ in $(seq 10); do
    rm -f "$tmp/mark"
    t0=$(date +%s%N)
    DISPLAY=":$display" UI_BENCH_MARK="$tmp/mark" PATH="$tmp/bin:/usr/bin:/bin" \
      "$tmp/app/quorlen-agent" ui --state-dir "$tmp/state" --gateway https://127.0.0.1:9 >/dev/null 2>&1 &
    pid=$!
    i=0
    while [ ! -f "$tmp/mark" ] && [ $i -lt 10000 ]; do sleep 0.001; i=$((i + 1)); done
    kill -INT $pid
    wait $pid 2>/dev/null || true
    [ -f "$tmp/mark" ] && window+=("$(awk -v t0="$t0" -v t="$(cat "$tmp/mark")" 'BEGIN { printf "%.1f", (t - t0) / 1e6 }')")
  done
  printf '%s\n' "${window[@]}" | sort -n | awk '
    { v[NR] = $1; sum += $1 }
    END { printf "ui (native window) start to the page running in the window (ms, %d runs): median %.1f, mean %.1f, min %.1f, max %.1f\n",
          NR, v[int((NR + 1) / 2)], sum / NR, v[1], v[NR] }'
fi
