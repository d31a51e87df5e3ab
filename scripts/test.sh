#!/usr/bin/env bash
# Installs what is missing, builds the tests (with AddressSanitizer and UBSan), runs every test, and
# builds the Release game (what scripts/play.sh runs) and the fuzz targets. Window and audio tests
# run under Xvfb on the ALSA null device. Last, every fuzz target runs briefly on its seeds
# (scripts/fuzz.sh), so a reader that crashes on its corpus fails too. Benchmarks are not built
# here (README, Benchmarks).
#
# The Release game and the fuzz targets are built while the tests run, at the lowest priority: the
# tests that start the real game spend most of their time waiting for frames and leave cores idle,
# and a build at nice 19 takes only what the tests leave. What is left of it when the tests end is
# finished at the ordinary priority.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/setup.sh
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCLANKROW_SANITIZE=ON -DCLANKROW_TESTS=ON -DCLANKROW_BENCH=OFF >/dev/null
cmake --build build/test -j "$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DCLANKROW_TESTS=OFF -DCLANKROW_BENCH=ON >/dev/null
background_log=build/background-builds.log
build_rest() {
  cmake --build build/release -j "$jobs" --target clankrow && bash scripts/fuzz.sh --build-only
}
# A process group of its own (job control on for this one start), so that the build and every
# compiler it started can be stopped together. It stays in this session: a session of its own would
# be a scheduling group of its own, in which nice 19 no longer yields to the tests.
set -m
(nice -n 19 bash -c "$(declare -f build_rest); jobs=$jobs; build_rest") >"$background_log" 2>&1 &
background=$!
set +m

export ALSA_CONFIG_PATH="$root/tests/alsa-null.conf"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Tests that start the real game take a slot of the "games" resource: two at once, or one on a
# machine of two cores or fewer, where two sanitizer-built games rendering on the CPU next to the
# other tests slow their frames until timed key presses are lost.
game_slots=$((jobs > 2 ? 2 : 1))
printf '{"version": {"major": 1, "minor": 0}, "local": [{"games": [{"id": "0", "slots": %d}]}]}\n' \
  "$game_slots" > build/test/ctest-resources.json
# The tests' own X server. Xvfb picks a free display itself (-displayfd) and says which once it
# listens, so no other server on the machine (another test run, a desktop) can be the one the tests
# open; -noreset keeps it from resetting whenever its last window closes, which refuses a window test
# that connects just then ("Failed to open display").
display_file=$(mktemp)
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1920x1080x24 3>"$display_file" 2>build/test/xvfb.log &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -f "$display_file"' EXIT
for _ in $(seq 300); do
  [[ -s $display_file ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $display_file ]]; then
  echo "test: Xvfb did not start:" >&2
  cat build/test/xvfb.log >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$display_file")"

tests=0
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600 \
  --resource-spec-file "$root/build/test/ctest-resources.json" || tests=$?
kill "$xvfb" 2>/dev/null || true

# The tests are done, so the build no longer needs to stay out of their way. At nice 19 on a
# machine busy with other work it would barely move, so whatever of it is left is stopped and
# finished here at the ordinary priority. The build is incremental: what the background build
# finished is kept.
if kill -0 "$background" 2>/dev/null; then
  kill -TERM -- "-$background" 2>/dev/null || kill -TERM "$background" 2>/dev/null || true
fi
wait "$background" 2>/dev/null || true
builds=0
build_rest >>"$background_log" 2>&1 || builds=$?
if ((builds != 0)); then
  echo "test: the Release game or the fuzz targets did not build:" >&2
  tail -n 60 "$background_log" >&2
fi
((tests == 0 && builds == 0)) || exit 1

bash scripts/fuzz.sh -t 3 -j "$((jobs < 4 ? jobs : 4))" --seeds-only
