#!/bin/bash
# The update server's build options reach the code byte for byte: a small
# project generates the header with cmake/FtpDefaults.cmake from awkward
# values, a program including it writes them back, and the bytes are
# compared. A refused value (over 50 bytes) stops that configure with advice
# and is not kept, so a plain configure afterwards works.
set -euo pipefail
src=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kv58test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/p"
cat > "$work/p/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(ftp_defaults CXX)
include($src/cmake/FtpDefaults.cmake)
kv58_ftp_defaults_header(\${CMAKE_BINARY_DIR}/FtpDefaults.h)
add_executable(echo_defaults echo.cpp)
target_include_directories(echo_defaults PRIVATE \${CMAKE_BINARY_DIR})
CMAKE
cat > "$work/p/echo.cpp" <<'CPP'
#include <cstdio>
#include <string>
#include "FtpDefaults.h"
// Writes each value to the file named by its argument.
int main(int, char** argv) {
  const std::string values[] = {KV58_FTP_HOST, KV58_FTP_USER, KV58_FTP_PASSWORD, KV58_FTP_DIR};
  for (int i = 0; i < 4; ++i) {
    FILE* f = std::fopen(argv[i + 1], "wb");
    if (f == nullptr || std::fwrite(values[i].data(), 1, values[i].size(), f) != values[i].size()) return 1;
    if (std::fclose(f) != 0) return 1;
  }
  return 0;
}
CPP

host='a\b"c;d$e f\x41\\'
user='kühn$(id)`x`'
password='p"w;rm -rf /;\n\0end'
dir='/mü sic/$HOME/\t'
cmake -S "$work/p" -B "$work/b" "-DKV58_FTP_HOST=$host" "-DKV58_FTP_USER=$user" \
  "-DKV58_FTP_PASSWORD=$password" "-DKV58_FTP_DIR=$dir" > "$work/out" 2>&1 || fail "configure: $(cat "$work/out")"
cmake --build "$work/b" > "$work/out" 2>&1 || fail "build: $(cat "$work/out")"
"$work/b/echo_defaults" "$work/host" "$work/user" "$work/password" "$work/dir" || fail "echo_defaults failed"
for name in host user password dir; do
  printf '%s' "${!name}" > "$work/expected"
  cmp -s "$work/expected" "$work/$name" || fail "$name: wrote $(od -c "$work/$name" | head -3), expected ${!name}"
done

# The defaults, and an empty value.
cmake -S "$work/p" -B "$work/d" -DKV58_FTP_DIR= > "$work/out" 2>&1 && cmake --build "$work/d" > "$work/out" 2>&1 ||
  fail "default build: $(cat "$work/out")"
"$work/d/echo_defaults" "$work/host" "$work/user" "$work/password" "$work/dir"
[ "$(cat "$work/host")" = updates.kv58.example ] && [ "$(cat "$work/user")" = kv58 ] && [ ! -s "$work/password" ] &&
  [ ! -s "$work/dir" ] || fail "defaults: $(cat "$work/host" "$work/user" "$work/password" "$work/dir")"

# 50 bytes pass; 51 are refused, with advice, and not kept.
fifty=$(printf 'x%.0s' $(seq 50))
cmake -S "$work/p" -B "$work/d" "-DKV58_FTP_HOST=$fifty" > "$work/out" 2>&1 || fail "50 bytes refused: $(cat "$work/out")"
if cmake -S "$work/p" -B "$work/d" "-DKV58_FTP_USER=${fifty}y" > "$work/out" 2>&1; then fail "51 bytes accepted"; fi
grep -q 'KV58_FTP_USER is 51 bytes long' "$work/out" && grep -q 'not kept' "$work/out" ||
  fail "no advice: $(cat "$work/out")"
grep -q 'KV58_FTP_USER:STRING=' "$work/d/CMakeCache.txt" && grep -q "${fifty}y" "$work/d/CMakeCache.txt" &&
  fail "the refused value stayed in the cache"
cmake -S "$work/p" -B "$work/d" > "$work/out" 2>&1 || fail "a plain configure after a refused value failed: $(cat "$work/out")"

[ $failures -eq 0 ] || exit 1
echo "FTP build options: all cases passed"
