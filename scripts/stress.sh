#!/usr/bin/env bash
# Runs a build's suite again and again on a machine kept busy, to find the tests that fail only
# now and then (a race in the product or in a test's own staging). Run by hand, never in CI.
#
#   scripts/stress.sh [--sanitize=address,undefined | --sanitize=thread] [--runs N]
#                     [--filter REGEX] [--load N] [--jobs N] [--repeat SPEC]
#
#   --runs N       how many times the suite runs (default 5)
#   --filter REGEX only the tests whose names match (ctest -R)
#   --load N       busy processes kept running beside the suite (default: one per core; 0: none)
#   --jobs N       tests run at once (default: one per core, as the test command runs them)
#   --repeat SPEC  passed to ctest --repeat, e.g. until-fail:200 for one test again and again
#
# Each run's ctest log and the output of every failed test are kept under
# <build>/stress/<date>/; the table at the end names every test that failed at least once, how
# many times in how many runs, and the file that holds its first failure's output. The exit status
# is 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build_args=()
runs=5
filter=""
load=$(nproc)
jobs=$(nproc)
repeat=""
while (($#)); do
  case "$1" in
    --sanitize=*) build_args+=("$1") ;;
    --runs) runs=$2; shift ;;
    --filter) filter=$2; shift ;;
    --load) load=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --repeat) repeat=$2; shift ;;
    *) echo "stress: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
for n in "$runs" "$load" "$jobs"; do
  [[ "$n" =~ ^[0-9]+$ ]] || { echo "stress: not a count: $n" >&2; exit 2; }
done

dir=$(bash scripts/build.sh "${build_args[@]}" | tail -n 1)
source scripts/ctest-env.sh "${build_args[@]}"
out="$dir/stress/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$out/failures"

# The load: busy loops at the suite's own priority, ended with the script whatever ends it.
load_pids=()
stop_load() {
  ((${#load_pids[@]})) && kill "${load_pids[@]}" 2>/dev/null
  wait 2>/dev/null || true
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < load; i++)); do
  bash -c 'while :; do :; done' &
  load_pids+=($!)
done

ctest_args=(--test-dir "$dir" --output-on-failure -j "$jobs" "${ctest_labels[@]}")
[ -z "$filter" ] || ctest_args+=(-R "$filter")
[ -z "$repeat" ] || ctest_args+=(--repeat "$repeat")

echo "stress: $runs runs of $dir with $load busy processes and $jobs tests at once; logs in $out" >&2
for ((run = 1; run <= runs; run++)); do
  log="$out/run-$run.log"
  start=$SECONDS
  ctest "${ctest_args[@]}" >"$log" 2>&1 && rc=0 || rc=$?
  # Each failed test's output, as ctest prints it after the test's result line, into a file of its
  # own; the list of failed tests comes from the same lines. Under --repeat only a test's last
  # result line carries the "n/m" count, the ones of its earlier repeats (a failure among them)
  # none.
  awk -v dir="$out/failures" -v run="$run" '
    function finish() { if (file != "") close(file); file = "" }
    /^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: / {
      finish()
      # Passed, Skipped and Disabled tests end with other words.
      if ($0 ~ /\*\*\*(Failed|Timeout|Exception|Not Run)/ && $0 !~ /Disabled/) {
        name = $0
        sub(/^ *([0-9]+\/[0-9]+ )?Test +#[0-9]+: /, "", name)
        sub(/ .*/, "", name)
        safe = name
        gsub(/[^A-Za-z0-9_.-]/, "_", safe)
        file = dir "/" safe ".run" run ".log"
        print name > (dir "/run" run ".failed")
        print $0 > file
      }
      next
    }
    /^ *Start +[0-9]+: / || /^[0-9]+% tests passed/ { finish(); next }
    file != "" { print > file }
  ' "$log"
  failed=0
  [ -f "$out/failures/run$run.failed" ] && failed=$(sort -u "$out/failures/run$run.failed" | wc -l)
  # A run that ctest failed is a failed run even when no result line named the test.
  if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
    echo "(ctest exit $rc, no failed test named; see $log)" >"$out/failures/run$run.failed"
    failed=1
  fi
  echo "stress: run $run of $runs: $failed failed (ctest $rc) in $((SECONDS - start)) s; uptime:$(uptime | sed 's/.*average//')" >&2
done

echo
if ! compgen -G "$out/failures/run*.failed" >/dev/null; then
  echo "stress: every test passed in all $runs runs ($out)"
  exit 0
fi
printf '%-90s %8s  %s\n' "test" "failed" "output of its first failure"
sort "$out"/failures/run*.failed | uniq -c | sort -k1,1nr -k2 | while read -r count name; do
  safe=${name//[^A-Za-z0-9_.-]/_}
  first=""
  for ((run = runs; run >= 1; run--)); do
    [ -f "$out/failures/$safe.run$run.log" ] && first="$out/failures/$safe.run$run.log"
  done
  printf '%-90s %3s of %-3s %s\n' "$name" "$count" "$runs" "${first:-$out/run-*.log}"
done
exit 1
