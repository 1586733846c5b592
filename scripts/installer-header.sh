#!/bin/sh
# Quorlen Agent @VERSION@ installer for Linux x86-64 (installs for the current user; no root).
#
# Usage: sh @NAME@.run [--prefix PATH] [--no-setup]
#   --prefix PATH  installation folder (default: ~/.local/share/quorlen-agent)
#   --no-setup     install only; do not start the setup dialogue afterwards
#
# The rest of this file is a gzip-compressed tar archive of @PAYLOAD_SIZE@ bytes with the SHA-256
# digest @PAYLOAD_SHA256@. It is checked, extracted into a temporary folder (under $TMPDIR, else
# /tmp), and its program's `install` action runs with the arguments given here.
set -eu

payload_size=@PAYLOAD_SIZE@
payload_sha256=@PAYLOAD_SHA256@
program_folder=@NAME@

fail() {
  echo "quorlen-agent installer: $*" >&2
  exit 1
}

case "$0" in
  /*) self=$0 ;;
  *) self=$(pwd)/$0 ;;
esac
[ -f "$self" ] || fail "cannot find this installer's own file; run it by its path (sh ./@NAME@.run)"
for tool in tail tar gzip sha256sum mktemp; do
  command -v "$tool" >/dev/null 2>&1 || fail "the program '$tool' is needed but missing"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-agent-install.XXXXXX") || fail "cannot create a temporary folder"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' HUP TERM

tail -c "$payload_size" "$self" >"$work/payload.tar.gz"
actual=$(sha256sum "$work/payload.tar.gz" | cut -d' ' -f1)
if [ "$(wc -c <"$work/payload.tar.gz" | tr -d ' ')" != "$payload_size" ] || [ "$actual" != "$payload_sha256" ]; then
  fail "the installer is damaged (its payload does not match its checksum); download it again"
fi
tar -xzf "$work/payload.tar.gz" -C "$work" || fail "the payload could not be extracted"
rm -f "$work/payload.tar.gz"
[ -x "$work/$program_folder/quorlen-agent" ] || fail "the payload holds no program"

status=0
"$work/$program_folder/quorlen-agent" install "$@" || status=$?
exit "$status"
