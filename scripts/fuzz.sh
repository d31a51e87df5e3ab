#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build/fuzz and runs each for a number of
# seconds, printing per target its executions and whether anything was found.
#
#   scripts/fuzz.sh [-t SECONDS] [-j PARALLEL] [--seeds-only] [--build-only] [TARGET...]
#
#   -t SECONDS    how long each target fuzzes (default 60)
#   -j PARALLEL   targets run at the same time (default 1; each uses one core)
#   --seeds-only  start from the seeds alone and keep nothing (what scripts/test.sh does); otherwise
#                 each target's corpus grows in build/fuzz/corpus/<target> from run to run
#   --build-only  build the targets and stop (scripts/test.sh builds them while the tests run)
#   TARGET        names without "_fuzz" (default: every fuzz/*_fuzz.cpp)
#
# Seeds: fuzz/corpus/<format>, the test fixtures of the target's format, and the real charts of
# ../shared/charts (or $CLANKROW_SHARED_CHARTS) when that folder is there; the charts are read from
# there at run time and copied into build/fuzz only. A finding (crash, sanitizer report, time-out
# over 10 s, memory over 2 GiB, leak) is saved as build/fuzz/findings/<target>-<kind>-<hash>; rerun
# one with build/fuzz/<target>_fuzz <file>. The exit status is 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

seconds=60
parallel=1
seeds_only=0
build_only=0
targets=()
while (($#)); do
  case "$1" in
    -t) seconds=$2; shift 2 ;;
    -j) parallel=$2; shift 2 ;;
    --seeds-only) seeds_only=1; shift ;;
    --build-only) build_only=1; shift ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for file in fuzz/*_fuzz.cpp; do
    name=$(basename "$file" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

build=build/fuzz
CC=clang CXX=clang++ cmake -S fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
((build_only)) && exit 0

shared=${CLANKROW_SHARED_CHARTS:-$root/../shared/charts}
fixtures=tests/fixtures

# The format a target reads, which names its seed folder fuzz/corpus/<format> and its dictionary
# fuzz/dict/<format>.dict: the target's own name unless it shares another's input.
input_format() {
  case "$1" in
    received_package) echo chart_package ;;
    *) echo "$1" ;;
  esac
}

# The seeds of one target: its corpus folder, then the fixtures and real charts of its format.
# Real charts are named by content, so two copies of one chart are one seed.
collect_seeds() {
  local target=$1 into=$2 patterns=() format
  format=$(input_format "$1")
  rm -rf "$into"
  mkdir -p "$into"
  [[ -d fuzz/corpus/$format ]] && cp -r fuzz/corpus/"$format"/. "$into"/
  case "$target" in
    stepmania) patterns=(-iname '*.sm' -o -iname '*.ssc') ;;
    osu) patterns=(-iname '*.osu') ;;
    settings) patterns=(-name 'settings-*.ini') ;;
  esac
  ((${#patterns[@]})) || return 0
  local file
  while IFS= read -r -d '' file; do
    cp "$file" "$into/fixture-$(basename "$file")"
  done < <(find "$fixtures" -type f \( "${patterns[@]}" \) -print0)
  if [[ -d $shared && $target != settings ]]; then
    while IFS= read -r -d '' file; do
      cp "$file" "$into/shared-$(sha1sum "$file" | cut -c1-16)"
    done < <(find "$shared" -type f \( "${patterns[@]}" \) -print0)
  fi
}

# The longest input: 128 KiB for the importers (most real charts whole; a longer one is cut, which
# still reaches every section of it but the end), 64 KiB elsewhere. Longer inputs only slow the
# fuzzing down: each input runs the whole reader.
max_len() {
  case "$1" in
    stepmania|osu) echo 131072 ;;
    *) echo 65536 ;;
  esac
}

# Readers that take a path get their files in a scratch folder: on tmpfs when there is one, so
# that the stores' fsyncs cost nothing.
scratch_base=/tmp
[[ -d /dev/shm && -w /dev/shm ]] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/clankrow-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$build/findings" "$build/logs"
run_target() {
  local target=$1
  local binary=$build/${target}_fuzz seeds=$build/seeds/$target corpus=$build/corpus/$target
  local log=$build/logs/$target.log
  rm -f "$log.result"
  [[ -x $binary ]] || { echo "$target: no such target" >"$log.result"; return; }
  collect_seeds "$target" "$seeds"
  if ((seeds_only)); then
    corpus=$scratch/corpus-$target
    rm -rf "$corpus"
  fi
  mkdir -p "$corpus" "$scratch/tmp-$target"
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")"
                 -print_final_stats=1 -artifact_prefix="$build/findings/$target-")
  local dict
  dict=fuzz/dict/$(input_format "$target").dict
  [[ -f $dict ]] && options+=(-dict="$dict")
  local status=0
  TMPDIR=$scratch/tmp-$target ASAN_OPTIONS=detect_leaks=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "${options[@]}" "$corpus" "$seeds" >"$log" 2>&1 || status=$?
  local executions
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  local found
  found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n1)
  if ((status == 0)); then
    printf '%-26s %6ss %12s executions   nothing found\n' "$target" "$seconds" "${executions:-?}" >"$log.result"
  else
    printf '%-26s %6ss %12s executions   FOUND (exit %s): %s, log %s\n' "$target" "$seconds" "${executions:-?}" \
      "$status" "${found:-see log}" "$log" >"$log.result"
  fi
}

echo "fuzz: ${#targets[@]} targets, ${seconds}s each, $parallel at a time"
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  running=$((running + 1))
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for target in "${targets[@]}"; do
  result=$build/logs/$target.log.result
  cat "$result"
  grep -q "nothing found" "$result" || failed+=("$target")
done
# What each finding was, for a reader of the CI log.
for target in "${failed[@]}"; do
  echo "---- $target: end of $build/logs/$target.log"
  tail -n 40 "$build/logs/$target.log" 2>/dev/null || true
done
((${#failed[@]} == 0))
