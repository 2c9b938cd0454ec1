#!/usr/bin/env bash
# Runs each fuzz program of a fuzz build for SECONDS over its seeds (fuzz/corpus/<name>/) and the
# inputs it found in earlier runs (kept in the build folder, never in the source tree).
# Usage: fuzz/run.sh BUILD_FOLDER SECONDS. Exits 1 when any program found a failing input; the
# input is kept in BUILD_FOLDER/fuzz/findings/<name>/ and the end of its report is printed.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
seeds_root=$(cd "$(dirname "$0")" && pwd)/corpus

# The programs lay out their app in a temporary folder and write its files on every input (the
# configuration cache with fsync): a memory-backed folder keeps that from setting the pace. Each
# program gets a folder of its own, removed after it even when the program ended on a finding.
tmp_root=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then tmp_root=/dev/shm; fi

programs=0
failed=0
for seeds in "$seeds_root"/*/; do
  name=$(basename "$seeds")
  program=$build/fuzz/fuzz_$name
  corpus=$build/fuzz/corpus/$name
  findings=$build/fuzz/findings/$name
  log=$build/fuzz/$name.log
  mkdir -p "$corpus" "$findings"
  programs=$((programs + 1))
  started=$(date +%s)
  tmp=$(mktemp -d "$tmp_root/vesk-fuzz-run-XXXXXX")
  # Standard output is closed for the program: the SDK's own prints would drown the report.
  if TMPDIR=$tmp "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ${runs:-?} inputs in $(($(date +%s) - started)) s, nothing found"
  else
    failed=$((failed + 1))
    echo "fuzz $name: FOUND A FAILING INPUT (kept in $findings/); end of the report:"
    tail -n 40 "$log" | sed 's/^/    /'
  fi
  rm -rf "$tmp"
done
echo "fuzz: $programs programs ran, $failed of them found a failing input"
[ "$failed" -eq 0 ]
