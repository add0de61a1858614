#!/bin/sh
# Runs every fuzz target for a bounded time from its committed seed corpus.
# A target named fuzz_<x> reads its seeds from fuzz/<area>/corpus_<x>/.
set -eu
build=$1
seconds=$2
for exe in $(find "$build/fuzz" -type f -name 'fuzz_*' -perm -u+x); do
  name=$(basename "$exe")
  seeds=$(find fuzz -type d -name "corpus_${name#fuzz_}" | head -n 1)
  work=$(mktemp -d)
  [ -n "$seeds" ] && cp -r "$seeds"/. "$work"/
  echo "fuzzing $name for ${seconds}s"
  "$exe" -max_total_time="$seconds" -print_final_stats=0 "$work" >/dev/null 2>"$work.log" || {
    tail -n 60 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
