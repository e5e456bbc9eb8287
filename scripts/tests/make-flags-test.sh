#!/bin/bash
# The Makefile keeps its targets' own CMake flags when the user passes
# CMAKE_FLAGS: SANITIZE=1 and `make bench` still reach CMake, and `make run`
# on a fresh tree leaves the tests (and so their tools) out.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d "${TMPDIR:-/tmp}/kv58test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The commands make would run, with the packages step left out.
plan() { make --no-print-directory -n -o deps "$@"; }

out=$(plan bench CMAKE_FLAGS=-DKV58_FTP_HOST=x)
grep -q -- '-DKV58_BUILD_BENCH=ON .*-DKV58_FTP_HOST=x' <<<"$out" || fail "make bench CMAKE_FLAGS=... drops KV58_BUILD_BENCH: $out"
out=$(plan run BUILD="$work/fresh")
grep -q -- '-DKV58_BUILD_TESTS=OFF' <<<"$out" || fail "make run on a fresh tree builds the tests: $out"
grep -q -- '--target kv58mp3man' <<<"$out" || fail "make run builds more than the program: $out"
out=$(plan test SANITIZE=1 CMAKE_FLAGS=-DKV58_FTP_HOST=x)
grep -q -- '-DKV58_SANITIZE=ON .*-DKV58_BUILD_TESTS=ON .*-DKV58_FTP_HOST=x' <<<"$out" ||
  fail "make test SANITIZE=1 CMAKE_FLAGS=... drops a flag: $out"

# A real configure: the sanitizers are on in the cache beside the user's value.
make --no-print-directory -o deps configure SANITIZE=1 CMAKE_FLAGS=-DKV58_FTP_HOST=x BUILD="$work/b" > "$work/out" 2>&1 ||
  fail "configure failed: $(cat "$work/out")"
grep -qx 'KV58_SANITIZE:BOOL=ON' "$work/b/CMakeCache.txt" || fail "KV58_SANITIZE is not ON in the cache"
grep -qx 'KV58_FTP_HOST:STRING=x' "$work/b/CMakeCache.txt" || fail "KV58_FTP_HOST=x did not reach the cache"

[ $failures -eq 0 ] || exit 1
echo "Makefile flags: all cases passed"
