#!/usr/bin/env bash
# Staging figures of a 100 MiB release artifact: `update download` of the program (manifest check,
# download over loopback HTTPS, SHA-256 and size checked while writing, fsync, rename) against
# `sha256sum` of the same file (and OpenSSL's SHA-256 of it, which the staging uses, for scale), and
# the peak resident memory of the staging process.
# Reports figures; asserts nothing.
# Usage: bench/update_staging.sh [build-dir]   (default: build/)
set -euo pipefail
. "$(dirname "$0")/scratch.sh"
bench_program quorlen-agent-test-release "${1:-}"

revision=0123456789abcdef0123456789abcdef01234567
name=quorlen-agent-9.9.9-linux-x64.run
mkdir -p "$tmp/www/downloads/releases/$revision" "$tmp/state"
artifact="$tmp/www/downloads/releases/$revision/$name"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$artifact"
digest=$(sha256sum "$artifact" | cut -c1-64)
printf '{"version":"9.9.9","source_revision":"%s","artifacts":[{"name":"%s","platform":"linux-x64","sha256":"%s","bytes":%d,"url":"/downloads/releases/%s/%s"}]}' \
  "$revision" "$name" "$digest" $((100 * 1024 * 1024)) "$revision" "$name" >"$tmp/manifest.json"
QUORLEN_BUILD_DIR="$build" "$root/scripts/sign-release" "$build/test-release-key/release-ed25519.pem" \
  "$tmp/manifest.json" "$tmp/www/downloads/manifest.json" 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
  -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null

# The gateway: the release files over HTTPS, in a process of its own so that its buffers are not
# counted against the staging process.
python3 - "$tmp" <<'PY' &
import functools, http.server, ssl, sys
tmp = sys.argv[1]
class Files(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args): pass
handler = functools.partial(Files, directory=tmp + "/www")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(tmp + "/cert.pem", tmp + "/key.pem")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(tmp + "/port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(tmp + "/port.tmp", tmp + "/port")
server.serve_forever()
PY
pids+=($!)
for _ in $(seq 100); do [ -f "$tmp/port" ] && break; sleep 0.1; done
gateway="https://127.0.0.1:$(cat "$tmp/port")"
export SSL_CERT_FILE="$tmp/cert.pem"

stage="$agent update download --state-dir $tmp/state --gateway $gateway"
unstage="rm -rf $tmp/state/updates"
$unstage
/usr/bin/time -f '%M' -o "$tmp/peak" $stage >/dev/null
echo "peak resident memory of one staging: $(($(cat "$tmp/peak") / 1024)) MiB ($(cat "$tmp/peak") KiB)"
cmp "$artifact" "$tmp/state/updates/$revision/$name" && echo "staged file identical to the artifact"

hyperfine --warmup 1 --runs 10 --prepare "$unstage" -n "update download (100 MiB)" "$stage" \
  -n "sha256sum (100 MiB)" "sha256sum $artifact" \
  -n "openssl dgst -sha256 (100 MiB, the digest the staging uses)" "openssl dgst -sha256 $artifact"
