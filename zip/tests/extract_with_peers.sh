#!/bin/bash
# Extracts a ZIP archive with each peer tool, each into its own folder below
# SCRATCH, and prints what came out: one line per file or folder,
#   peer<TAB>type (f or d)<TAB>owner's rights (as "rw-"; "-" for Python,
#   which sets none)<TAB>path
# sorted by path within each peer. A peer that fails prints
#   peer<TAB>failed<TAB>its output
# The peers: unzip in a UTF-8 locale and in the C locale (a console
# without one), 7z, bsdtar and Python's zipfile.
# Usage: extract_with_peers.sh ARCHIVE SCRATCH
set -u
archive=$1
scratch=$2
umask 022

run() {
  local peer=$1
  shift
  rm -rf "${scratch:?}/$peer"
  mkdir -p "$scratch/$peer"
  local out
  if ! out=$(cd "$scratch/$peer" && "$@" 2>&1); then
    printf '%s\tfailed\t%s\n' "$peer" "$(echo "$out" | tr '\n' ' ')"
    return
  fi
  (cd "$scratch/$peer" && find . -mindepth 1 -printf '%y\t%M\t%P\n' | LC_ALL=C sort -t "$(printf '\t')" -k3) |
    if [ "$peer" = python ]; then awk -F '\t' -v OFS='\t' '{ $2 = "-"; print }'
    else awk -F '\t' -v OFS='\t' '{ $2 = substr($2, 2, 3); print }'; fi |
    sed "s/^/$peer\t/"
}

run unzip env LC_ALL=C.UTF-8 unzip -qo "$archive"
run unzip-C env LC_ALL=C unzip -qo "$archive"
run 7z env LC_ALL=C.UTF-8 7z x -y -bd "$archive"
run bsdtar env LC_ALL=C.UTF-8 bsdtar -xf "$archive"
run python env LC_ALL=C.UTF-8 python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall()' "$archive"
