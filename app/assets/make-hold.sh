#!/usr/bin/env bash
# Speaks one hold message: make-hold.sh TEXT_FILE OUT.mp3
# espeak-ng reads the text, lame encodes it at the device's recommended
# properties (44,100 Hz, 128 kbps constant, mono), with no tag but lame's own
# Info frame. The result is written beside OUT under a temporary name and
# renamed, so a failed step leaves nothing under the final name.
set -euo pipefail
text_file=$1
out=$2
start=${EPOCHREALTIME/./}
fail() { echo "make-hold.sh: $text_file: $1" >&2; exit 1; }
[ -r "$text_file" ] || fail "cannot be read"
[ -n "$(tr -d '[:space:]' < "$text_file")" ] || fail "holds no text to speak"
work=$(mktemp -d "$(dirname "$out")/.hold.XXXXXX")
trap 'rm -rf "$work"' EXIT
espeak-ng -v en-gb -s 150 -w "$work/speech.wav" -f "$text_file" || fail "espeak-ng failed"
lame --quiet --cbr -b 128 -m m --resample 44.1 "$work/speech.wav" "$work/out.mp3" || fail "lame failed"
[ -s "$work/out.mp3" ] || fail "lame wrote nothing"
mv -f "$work/out.mp3" "$out"
elapsed=$(( (${EPOCHREALTIME/./} - start) / 10000 ))
printf '%s: %d.%02d s\n' "$(basename "$out")" $((elapsed / 100)) $((elapsed % 100))
