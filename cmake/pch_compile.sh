#!/usr/bin/env bash
# Compiler launcher of the shared precompiled headers' hosts: runs the compile, then writes <pch>.sum beside a
# PCH it made. ccache (pch_external_checksum) hashes that file instead of the PCH, whose own bytes hold the
# absolute paths of the checkout, so a fresh clone in another folder still hits on the units that use it.
# The sum covers what the PCH is made of: the content of every header it read and the command, both with
# the checkout's own path left out.
set -euo pipefail
"$@"
out="" dep="" prev=""
for a in "$@"; do
  case $prev in -o) out=$a ;; -MF) dep=$a ;; esac
  prev=$a
done
case $out in *.pch|*.gch) ;; *) exit 0 ;; esac
[ -n "$dep" ] && [ -f "$dep" ] || { echo "pch_compile.sh: no dependency file for $out" >&2; exit 1; }
base=${CCACHE_BASEDIR:-}
{
  for a in "$@"; do
    if [ -n "$base" ]; then a=${a//$base/}; fi
    printf '%s\n' "$a"
  done
  # The dependency file: "target: dep dep \" lines; every header's content, in the order read (one
  # sha256sum for all of them: a process per header was a third of a PCH's CPU time).
  sed -e 's/^[^:]*://' -e 's/\\$//' "$dep" | tr ' ' '\n' | sed '/^$/d' | xargs -d '\n' sha256sum | cut -d' ' -f1
} | sha256sum | cut -d' ' -f1 > "$out.sum.tmp"
mv "$out.sum.tmp" "$out.sum"
