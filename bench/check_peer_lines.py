#!/usr/bin/env python3
"""Checks the benchmarks' output: every line that times a peer names the
peer's thread count and, where the workload writes files, its sync count.

Reads the output of scripts/run-benchmarks (stdin or the files named) and
exits 1, listing the offending lines, when one lacks them.

What the check takes as
- a peer: a tool or library from PEERS below, named in the line or in the
  header lines of its paragraph (a table's title and column heads: the lines
  since the last blank line or "== bench_x" line that time nothing);
- a timing: a Google Benchmark result row (its label then carries the
  counts), or a line with a decimal figure ("1.25") and a time or speed
  unit or the word "ratio", in the line or in a header of its table;
- a write: one of WRITES in the line or its headers;
- a thread count: "1 thread", "8 threads", "threads 1", "one thread";
- a sync count: "0 syncs", "1 sync", "2 fsync calls", "syncs 1",
  "no syncs", "1 sync: sync FILE".
A label may sit in the row, in a header of its table ("(sqlite: 1 thread,
2 syncs per commit)") or in an indented line right below the row.
"""
import re
import sys

PEERS = re.compile(
    r"unzip|\b7z\b|\bzip -|python|hashlib|crypto\+\+|cryptopp|openssl|sqlite|taglib|mutagen|\bcurl\b|"
    r"pdftoppm|qpdf|malloc|peer|\bscript\b|\bcp\b|\bcmp\b|zlib|bzip2|\bbz2|libc|strlike|pread|std::sort|strcmp",
    re.I)
WRITES = re.compile(
    r"\b(add|adding|append|appends|appending|commit|commits|write|writes|writing|extract|extracting|insert|"
    r"inserts|delete|deleting|update|updates|copy|copying|build|building|create|creating|save|download|"
    r"downloading|encode|encoding)\b|\bBM_\w*(Add|Append|Commit|Write|Extract|Insert|Delete|Update|Copy|Build|"
    r"Create|Save|Download|Encode)",
    re.I)
TIMING = re.compile(
    r"\bratio\b|\d\s*(s|ms|us|µs|ns|sec|seconds)\b|\b(s|ms|us|ns)\b.*\d|MB/s|MiB/s|/s\b|per second|per keying",
    re.I)
GBENCH_ROW = re.compile(r"\s[\d.]+\s+(ns|us|ms|s)\s+[\d.]+\s+(ns|us|ms|s)\s+\d+")
DECIMAL = re.compile(r"\d\.\d")
COLOUR = re.compile(r"\x1b\[[0-9;]*m")
NUMBER_WORDS = r"(\d+|one|two|three|four|five|six|seven|eight|all)"
THREADS = re.compile(r"\b" + NUMBER_WORDS + r"\s+threads?\b|\bthreads?\s*[:=]?\s*\d+", re.I)
SYNCS = re.compile(r"\b(" + NUMBER_WORDS[1:-1] + r"|no|[\d.]+)\s+(f|fdata)?syncs?\b|\bsyncs?\s*[:=]?\s*[\d.]+|"
                   r"\bsyncs? (per|of)\b|\bfsync calls\b", re.I)


def missing_in(context):
    """What a peer line with this context lacks, as a list of names."""
    missing = []
    if not THREADS.search(context):
        missing.append("thread count")
    if WRITES.search(context) and not SYNCS.search(context):
        missing.append("sync count")
    return missing


def check(lines):
    """Returns the offending lines as (line number, text, what is missing)."""
    faults = []
    headers = []
    last = None  # the context of the line before when it was a faulted peer line
    for number, raw in enumerate(lines, 1):
        line = COLOUR.sub("", raw.rstrip("\n"))
        # An indented line right below a faulted one continues it ("  syncs
        # per commit  1.00  2.00" under the row it counts for).
        if last is not None and line[:1].isspace() and line.strip():
            if not missing_in(last + " " + line):
                faults.pop()
                last = None
                continue
        last = None
        if not line.strip() or line.startswith("==") or line.startswith("---"):
            headers = []
            continue
        is_row = bool(GBENCH_ROW.search(line))
        timed = is_row or (DECIMAL.search(line) and (TIMING.search(line) or any(TIMING.search(h) for h in headers)))
        if not timed:
            headers.append(line)
            continue
        context = line if is_row else " ".join(headers + [line])
        peer = PEERS.search(line) if is_row else PEERS.search(context)
        if not peer:
            continue
        missing = missing_in(context)
        if missing:
            faults.append((number, line, " and ".join(missing)))
            last = context
    return faults


def main(argv):
    lines = []
    if len(argv) > 1:
        for name in argv[1:]:
            with open(name, encoding="utf-8", errors="replace") as f:
                lines.extend(f.readlines())
    else:
        lines = sys.stdin.readlines()
    faults = check(lines)
    for number, line, missing in faults:
        print(f"line {number}: times a peer without its {missing}: {line.strip()}")
    if faults:
        print(f"{len(faults)} benchmark line(s) time a peer without naming its threads or syncs")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
