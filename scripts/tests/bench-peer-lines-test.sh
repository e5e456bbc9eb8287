#!/bin/bash
# bench/check_peer_lines.py, which `make bench` runs on the benchmarks'
# output: it passes lines that name the peer's threads (and, for writes,
# syncs) in the line, in its Google Benchmark label or in its table's
# header, and fails, naming the line, when one is missing.
set -uo pipefail
cd "$(dirname "$0")/../.."
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { python3 bench/check_peer_lines.py; }

good=$(printf '%s\n' \
  '== bench_a' \
  $'\e[0;32mBM_MallocFree/64\e[m            28.5 ns         7.48 ns   107623525 glibc malloc, 1 thread' \
  'AES-128/CTR/OpenSSL (1 thread)   12.1 ms  12.0 ms  3 bytes_per_second=1G/s' \
  'BM_GetMemFreeMem/64         28.5 ns         7.48 ns   107623525' \
  '' \
  '                    ours s   sqlite s   ratio  (1 thread each)' \
  'build the index  1.234 2.345 1.90 syncs ours 1, sqlite 2' \
  'filter: count + walk  0.234 0.345 1.47' \
  'archive sizes: ours 123, 7z 456 bytes' \
  '' \
  'add zip -1 (1 thread, 1 sync: sync FILE) / add ours (1 thread) = 1.19  (1.000 s vs 2.000 s)' \
  'bench_dataset: the catalogue database, one thread each, no syncs on either side' \
  'open exclusive + close, 100x  0.1234 0.2345 1.90' \
  'test 2,000 items: ours (1 thread) 1.23 s, 7z t (1 thread) 0.70 s: ratio 0.57' \
  '' \
  '(both sides 1 thread)' \
  '                     ours     sqlite    ratio' \
  'appends, each committed, s    0.1234   0.2345  1.90' \
  '  syncs per commit             2.00     3.00')
out=$(check <<<"$good") || fail "compliant lines refused: $out"

while IFS='|' read -r missing text; do
  out=$(printf '%s\n' "$text" | check)
  [ $? -eq 1 ] || fail "passed without its $missing: $text"
  grep -q "without its $missing" <<<"$out" || fail "does not name the $missing: $out"
done <<'CASES'
thread count|BM_MallocFree/16            22.9 ns         6.61 ns   108839169
thread count|AES-128/CTR/Crypto++   12.1 ms  12.0 ms  3 bytes_per_second=1G/s
thread count|list unzip -l / list ours = 1.57  (1.978 s vs 1.260 s)
sync count|add zip -1 (1 thread) / add ours (1 thread) = 1.19  (1.000 s vs 2.000 s)
sync count|BM_ExtractUnzip/iterations:3/real_time  4486 ms  1.22 ms  3 extract unzip (1 thread)
CASES

# A table's rows take the peer, and what it lacks, from the header; a line
# below that is not indented does not count for the row.
out=$(printf '%s\n' '(sqlite: 1 thread)' 'appends, each committed, s  0.12 0.23 1.90' 'syncs 2' | check)
grep -q "line 2: times a peer without its sync count" <<<"$out" || fail "a sync count on an unindented line counted: $out"
out=$(printf '%s\n' '  ours s   sqlite s   ratio' 'lookups  1.234 2.345 1.90' | check)
grep -q "line 2: times a peer without its thread count" <<<"$out" || fail "a table row under a bare header passed: $out"

[ $failures -eq 0 ] || exit 1
echo "benchmark peer lines: all cases passed"
