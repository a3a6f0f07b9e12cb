#!/bin/sh
# fuzz/run.sh BUILD_FOLDER SECONDS: runs every fuzz target of the build for SECONDS each.
set -u
build=$1
seconds=$2
status=0
for target in "$build"/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  work=$(mktemp -d)
  echo "fuzzing $(basename "$target") for $seconds s"
  if "$target" -max_total_time="$seconds" -print_final_stats=1 "$work" >"$work.log" 2>&1; then
    tail -n 3 "$work.log"
  else
    tail -n 40 "$work.log"
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
