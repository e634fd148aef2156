#!/usr/bin/env bash
# Builds Debian's usrsctp 0.9.5.0-2 from its source package with the project's retransmission tuning
# (deps/usrsctp/retransmission-tuning.patch: the back-off factors, INIT back-off, fast recovery, this system's
# start values) into a static library the engine links instead of the distribution's binary. Safe to run
# again: a prefix built from the same patch is kept.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=${BRISVEL_USRSCTP_PREFIX:-/opt/brisvel/usrsctp}
patch_file=$PWD/deps/usrsctp/retransmission-tuning.patch
sum=$(sha256sum "$patch_file" | cut -d' ' -f1)
if [ -f "$prefix/lib/libusrsctp.a" ] && [ "$(cat "$prefix/.patch-sum" 2>/dev/null)" = "$sum" ]; then exit 0; fi

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
# apt-get source needs the source index of the suites the binaries came from: the machine's own apt entries,
# as source entries (no mirror of our own is named).
src_list=/etc/apt/sources.list.d/brisvel-usrsctp-src.sources
src_line_list=/etc/apt/sources.list.d/brisvel-usrsctp-src.list
if [ ! -f "$src_list" ] && [ ! -f "$src_line_list" ]; then
  stanzas=$(for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
      sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
  done)
  lines=$(sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list 2>/dev/null || true)
  if [ -z "$stanzas" ] && [ -z "$lines" ]; then
    echo "build-usrsctp: no apt entries to take source entries from" >&2
    exit 1
  fi
  if [ -n "$stanzas" ]; then printf '%s\n' "$stanzas" | $SUDO tee "$src_list" >/dev/null; fi
  if [ -n "$lines" ]; then printf '%s\n' "$lines" | $SUDO tee "$src_line_list" >/dev/null; fi
  $SUDO apt-get update -q
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get source -q --download-only libusrsctp-dev=0.9.5.0-2 && dpkg-source -x libusrsctp_0.9.5.0-2.dsc src)
patch -d "$work/src" -p1 --forward < "$patch_file"
# Position-independent: the sanitizer trees link it into shared libraries.
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -Dsctp_build_programs=0 -Dsctp_werror=0 -Dsctp_debug=1 -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
$SUDO cmake --install "$work/build" >/dev/null
echo "$sum" | $SUDO tee "$prefix/.patch-sum" >/dev/null
