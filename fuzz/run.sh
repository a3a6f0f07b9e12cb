#!/bin/bash
# Runs every fuzz target of a fuzz build for the given number of seconds each, seeded from the
# JSON test suite of the shared corpus when it is there (read in place, never copied).
#   usage: fuzz/run.sh <fuzz-build-dir> <seconds>
#   build: cmake -S . -B build-fuzz -DKLV_FUZZ=ON -DKLV_TESTS=OFF \
#            -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ && cmake --build build-fuzz
# Exits non-zero when a target crashes; the crashing input is kept and its path printed.
set -u
build=${1:?usage: fuzz/run.sh <fuzz-build-dir> <seconds>}
seconds=${2:?usage: fuzz/run.sh <fuzz-build-dir> <seconds>}
here=$(cd "$(dirname "$0")" && pwd)
corpus=${KLV_CORPUS:-$here/../../shared/corpus}
max_len=${KLV_FUZZ_MAX_LEN:-16384}

seeds=()
for dir in "$corpus/jsontestsuite/test_parsing" "$corpus/jsontestsuite/test_transform"; do
  [ -d "$dir" ] && seeds+=("$dir")
done
[ ${#seeds[@]} -gt 0 ] || echo "no seed corpus under $corpus: running unseeded"

shopt -s nullglob
targets=("$build"/fuzz/*_fuzz)
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz"; exit 2; }

status=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
  mkdir -p "$work/corpus"
  echo "== $name for ${seconds}s (work folder $work)"
  # The first folder receives new inputs; the seed folders are only read.
  if "$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "${seeds[@]}" \
      > "$work/log" 2>&1; then
    grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)" "$work/log"
    rm -rf "$work"
  else
    status=1
    tail -n 40 "$work/log"
    echo "!! $name crashed; input and log kept in $work"
  fi
done
exit $status
