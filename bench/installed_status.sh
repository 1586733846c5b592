#!/usr/bin/env bash
# Whole-process figures of the installed program's local control: `--version` (start-up alone),
# `status` with an enrolled identity against a gateway on loopback that answers at once, and
# `status` against a loopback port that accepts and never answers (the probe's own bound).
# Reports figures; asserts nothing.
# Usage: bench/installed_status.sh [build-dir]   (default: build/)
set -euo pipefail
. "$(dirname "$0")/scratch.sh"
bench_program quorlen-agent "${1:-}"

# A throw-away CA-less certificate for 127.0.0.1, trusted by the agent through SSL_CERT_FILE.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null

# The gateway: answers the device status at once. The sink: accepts connections and never answers.
python3 - "$tmp" <<'PY' &
import http.server, socket, ssl, sys, threading
tmp = sys.argv[1]

class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"connected": true, "status": "online", "last_seen": "2026-12-15T00:00:00Z"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args): pass

gateway = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(f"{tmp}/cert.pem", f"{tmp}/key.pem")
gateway.socket = context.wrap_socket(gateway.socket, server_side=True)
sink = socket.socket()
sink.bind(("127.0.0.1", 0))
sink.listen(64)
open(f"{tmp}/ports.tmp", "w").write(f"{gateway.server_address[1]} {sink.getsockname()[1]}\n")
import os; os.rename(f"{tmp}/ports.tmp", f"{tmp}/ports")
held = []
def hold():
    while True:
        held.append(sink.accept()[0])
threading.Thread(target=hold, daemon=True).start()
gateway.serve_forever()
PY
pids+=($!)
for _ in $(seq 100); do [ -f "$tmp/ports" ] && break; sleep 0.05; done
read -r gateway_port sink_port <"$tmp/ports"

enrolled() {  # enrolled DIR PORT: a state directory with an identity for the gateway on PORT
  mkdir -p "$1"
  "$agent" setup --prepare-only --state-dir "$1" >/dev/null
  printf '{"gateway": "https://127.0.0.1:%s", "machine_id": "bench-machine", "token": "bench-token-0123456789abcdefghijklmnopq"}\n' \
    "$2" >"$1/identity.json"
  chmod 600 "$1/identity.json"
}
enrolled "$tmp/answering" "$gateway_port"
enrolled "$tmp/silent" "$sink_port"
export SSL_CERT_FILE="$tmp/cert.pem"
# A figure of an identity that did not load would time the wrong road.
"$agent" status --state-dir "$tmp/answering" | grep -q "bench-machine" || { echo "the bench identity did not load" >&2; exit 1; }

echo "== --version (start-up alone)"
hyperfine --style basic --warmup 3 --runs 40 "$agent --version" | grep -E "Time|Range"
echo "== status, gateway on loopback answering"
hyperfine --style basic --warmup 3 --runs 30 "$agent status --state-dir $tmp/answering" | grep -E "Time|Range"
echo "== status, gateway port that never answers"
hyperfine --style basic --runs 3 "$agent status --state-dir $tmp/silent" | grep -E "Time|Range"
