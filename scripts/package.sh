#!/usr/bin/env bash
# Builds the Linux release bundle and its installer:
#
#   <out>/quorlen-agent-<version>-linux-x64.tar.gz      one program folder: quorlen-agent, resources/,
#                                                       the packaged-bundle marker and lib/
#   <out>/quorlen-agent-<version>-linux-x64.debug       the executable's debug information
#   <out>/quorlen-agent-<version>-linux-x64.run         the installer: a POSIX shell header + the tarball
#   <out>/quorlen-agent-<version>-linux-x64.run.json    the installer's name, size and SHA-256
#
# lib/ holds every shared library the executable loads beyond glibc (libcurl too, which it opens
# at its first HTTPS request rather than links), each found through a $ORIGIN-relative run path, so
# the bundle runs without the development packages.
#
# Usage: scripts/package.sh [--build-dir DIR] [--out DIR] [--program FILE] [--resources DIR]
#   --build-dir  build tree to build quorlen-agent in (default: build-release, configured on first
#                use as RelWithDebInfo without tests and benchmarks)
#   --out        where the artifacts go (default: <build-dir>/package)
#   --program    package this already built executable instead (a variant linked by the tests)
#   --resources  resource folder to bundle (default: the checkout's resources/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-release"
out=""
program=""
resources="$root/resources"
while [ $# -gt 0 ]; do
  case "$1" in
    --build-dir) build=$(realpath -m "$2"); shift 2 ;;
    --out) out=$(realpath -m "$2"); shift 2 ;;
    --program) program=$(realpath "$2"); shift 2 ;;
    --resources) resources=$(realpath "$2"); shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
out=${out:-$build/package}

for tool in patchelf objcopy strip ldd tar gzip sha256sum; do
  command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

if [ -z "$program" ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORLEN_TESTS=OFF \
      -DQUORLEN_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target quorlen-agent
  program="$build/quorlen-agent"
fi

version=$("$program" --version)
name="quorlen-agent-$version-linux-x64"
mkdir -p "$out"
work=$(mktemp -d "$out/.package-XXXXXX")
trap 'rm -rf "$work"' EXIT
bundle="$work/$name"
mkdir -p "$bundle/lib" "$bundle/resources"

# glibc stays the system's own: its parts must match each other and the running kernel's loader.
is_glibc() {
  case "$1" in
    linux-vdso.so.*|ld-linux-x86-64.so.*|libc.so.*|libm.so.*|libpthread.so.*|librt.so.*|libdl.so.*) return 0 ;;
    libresolv.so.*|libutil.so.*|libanl.so.*|libnsl.so.*|libBrokenLocale.so.*|libmvec.so.*) return 0 ;;
  esac
  return 1
}

# libcurl is opened by name at run time (dlopen searches the executable's run path first), so ldd
# of the executable does not list it: the copy the system's loader finds, with its own load tree.
curl_soname=libcurl.so.4
curl_path=$(PATH="$PATH:/sbin:/usr/sbin" ldconfig -p | awk -v n="$curl_soname" '$1 == n && /x86-64/ { print $NF; exit }')
[ -n "$curl_path" ] || { echo "package.sh: $curl_soname is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

# A whole load tree as "soname path" lines, as the system's loader resolves it.
load_tree() { ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }'; }
{ load_tree "$program"; echo "$curl_soname $curl_path"; load_tree "$curl_path"; } | while read -r soname path; do
  is_glibc "$soname" && continue
  [ -e "$bundle/lib/$soname" ] && continue
  cp -L "$path" "$bundle/lib/$soname"
  chmod 0644 "$bundle/lib/$soname"
  # Each library finds its own dependencies beside itself.
  patchelf --set-rpath '$ORIGIN' "$bundle/lib/$soname"
done
for needy in "$program" "$curl_path"; do
  if ldd "$needy" | grep -q 'not found'; then
    echo "package.sh: $needy needs a library this system lacks:" >&2
    ldd "$needy" | grep 'not found' >&2
    exit 1
  fi
done

cp "$program" "$bundle/quorlen-agent"
patchelf --set-rpath '$ORIGIN/lib' "$bundle/quorlen-agent"
objcopy --only-keep-debug "$bundle/quorlen-agent" "$out/$name.debug"
strip --strip-debug --strip-unneeded "$bundle/quorlen-agent"
(cd "$out" && objcopy --add-gnu-debuglink="$name.debug" "$bundle/quorlen-agent")
chmod 0755 "$bundle/quorlen-agent"
chmod 0644 "$out/$name.debug"

[ -d "$resources" ] && cp -R "$resources/." "$bundle/resources/"
: >"$bundle/packaged-bundle"

# Reproducible: sorted names, no owners, one fixed time, no gzip timestamp.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
tarball="$out/$name.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$work" -cf - "$name" | gzip -9n >"$tarball"

# The installer: the header with the payload's size and digest filled in, then the tarball.
size=$(stat -c %s "$tarball")
digest=$(sha256sum "$tarball" | cut -d' ' -f1)
installer="$out/$name.run"
sed -e "s/@VERSION@/$version/g" -e "s/@NAME@/$name/g" -e "s/@PAYLOAD_SIZE@/$size/g" \
  -e "s/@PAYLOAD_SHA256@/$digest/g" "$root/scripts/installer-header.sh" >"$installer"
cat "$tarball" >>"$installer"
chmod 0755 "$installer"

installer_size=$(stat -c %s "$installer")
installer_digest=$(sha256sum "$installer" | cut -d' ' -f1)
printf '{"name": "%s", "version": "%s", "size": %s, "sha256": "%s"}\n' "$name.run" "$version" "$installer_size" \
  "$installer_digest" >"$installer.json"

installed_size=$(du -sb "$bundle" | cut -f1)
echo "Bundle:    $tarball ($size bytes; $installed_size bytes extracted)"
echo "Debug:     $out/$name.debug"
echo "Installer: $installer ($installer_size bytes, SHA-256 $installer_digest)"
