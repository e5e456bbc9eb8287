#!/bin/bash
# tmpdir-check.sh before|after KEY
# Before the other tests, lists the temp folder ($TMPDIR, else /tmp); after
# them, fails naming every entry added since, as a test that left a file or
# folder behind. The list is kept in the temp folder itself, under a name made
# from KEY (the build tree) and the user, and removed afterwards.
# Only a temp folder made for the run (KV58_PRIVATE_TMPDIR=1, as make test
# and scripts/test-as-user give it) is judged: in a shared one, what other
# programs add meanwhile is listed and the check skipped (exit 77).
set -euo pipefail
tmp=${TMPDIR:-/tmp}
list="$tmp/.kv58-tmpdir-list.$(printf '%s' "$2" | cksum | cut -d' ' -f1).$(id -u)"
entries() { ls -A "$tmp" | grep -vxF "$(basename "$list")" | LC_ALL=C sort || true; }
case "$1" in
  before)
    entries > "$list"
    echo "$(wc -l < "$list") entries in $tmp before the tests" ;;
  after)
    [ -f "$list" ] || { echo "no list of $tmp from before the tests"; exit 1; }
    added=$(entries | LC_ALL=C comm -13 "$list" - || true)
    rm -f "$list"
    if [ -n "$added" ]; then
      echo "The tests left these in $tmp:"
      printf '  %s\n' $added
      if [ "${KV58_PRIVATE_TMPDIR:-}" != 1 ]; then
        echo "($tmp is shared with other programs, which may have added them: not judged; make test judges.)"
        exit 77
      fi
      exit 1
    fi
    echo "$tmp is as the tests found it" ;;
  *) echo "usage: tmpdir-check.sh before|after KEY" >&2; exit 2 ;;
esac
