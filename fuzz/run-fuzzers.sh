#!/bin/bash
# Runs every fuzz target of a build tree for a fixed time (or, given a number
# of executions, until it has made them or the time runs out), several at
# once, each starting from its seed corpus in fuzz/corpus/<target> (kept
# read-only: new inputs go to <tree>/corpus/<target>). Prints one line of
# figures per target (with a number of executions, also as a Markdown table)
# and fails if any target found a fault; the input that shows it is left in
# <tree>/findings/. While it runs, every FUZZ_PROGRESS_SECONDS (60) it shows
# each target's executions so far against the goal and an estimate of the
# time left.
# The image targets (Image*: the shipped images in an emulator, against the
# host build) have a goal of their own when FUZZ_IMAGE_RUNS names one, and a
# time of their own when FUZZ_IMAGE_SECONDS does.
#   fuzz/run-fuzzers.sh <tree> <seconds-per-target> <parallel-jobs> [<executions>]
set -uo pipefail
TREE=$1
SECONDS_EACH=$2
JOBS=${3:-$(nproc)}
RUNS=${4:--1}
SOURCE=$(cd "$(dirname "$0")" && pwd)
# The image targets first: each runs the shipped bytes beside the host build,
# the slowest per input, and should start on a free core.
TARGETS=(ImageRegisterOps ImagePeiEntry ImageLanQuery ImageReadPadInput ImageSmbiosWalk ImageDxeDriver
  ResolveRegister RegisterOps CheckBlockAccess CsrTranslate ReadPadInput LanQuery SmbiosWalk
  DxeEntry)
PROGRESS_SECONDS=${FUZZ_PROGRESS_SECONDS:-60}
IMAGE_RUNS=${FUZZ_IMAGE_RUNS:-$RUNS}
IMAGE_SECONDS=${FUZZ_IMAGE_SECONDS:-$SECONDS_EACH}

# A target's goal in executions (-1: none).
goal_of() {
  if [ "${1#Image}" != "$1" ]; then echo "$IMAGE_RUNS"; else echo "$RUNS"; fi
}
# A target's time in seconds.
time_of() {
  if [ "${1#Image}" != "$1" ]; then echo "$IMAGE_SECONDS"; else echo "$SECONDS_EACH"; fi
}
mkdir -p "$TREE/logs" "$TREE/findings"
for Target in "${TARGETS[@]}"; do
  rm -f "$TREE/logs/$Target".{rc,start,progress}
done

run_one() {
  local Target=$1
  # An image target reads its host target's inputs (ImageRegisterOps:
  # RegisterOps). The emulator allocates on every call and keeps some of it
  # across inputs: in these targets the leak check and AddressSanitizer's
  # quarantine (which would cost half of each execution) stay off; the host
  # targets run the module code with both.
  local Seeds=${Target#Image} Extra=() Asan=${ASAN_OPTIONS:-} Runs Seconds
  Runs=$(goal_of "$Target")
  Seconds=$(time_of "$Target")
  if [ "$Seeds" != "$Target" ]; then
    Extra=(-detect_leaks=0)
    Asan=quarantine_size_mb=0:malloc_context_size=0:max_malloc_fill_size=0${Asan:+:$Asan}
  fi
  mkdir -p "$TREE/corpus/$Target"
  date +%s >"$TREE/logs/$Target.start"
  # -timeout: one input may not take longer (a hang is a fault too).
  ASAN_OPTIONS=$Asan TARNEL_FUZZ_PROGRESS="$TREE/logs/$Target.progress" "$TREE/$Target" -max_total_time="$Seconds" -runs="$Runs" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$TREE/findings/$Target-" "${Extra[@]}" \
    "$TREE/corpus/$Target" "$SOURCE/corpus/$Seeds" >"$TREE/logs/$Target.log" 2>&1
  echo $? >"$TREE/logs/$Target.rc"
}
export -f run_one goal_of time_of

# 1234567 as 1,234,567.
group() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
export TREE SECONDS_EACH RUNS IMAGE_RUNS IMAGE_SECONDS SOURCE

# 75 seconds as 1m15s.
duration() {
  local S=$1
  if [ "$S" -ge 3600 ]; then
    printf '%dh%02dm' $((S / 3600)) $((S % 3600 / 60))
  elif [ "$S" -ge 60 ]; then
    printf '%dm%02ds' $((S / 60)) $((S % 60))
  else
    printf '%ds' "$S"
  fi
}

# One block of lines per call: each target waiting, running (executions,
# goal, rate, time left: to the goal at the rate so far, or to the time
# limit if that comes first) or finished.
show_progress() {
  local Now Target Start Done Elapsed Rate Left Goal Runs
  Now=$(date +%s)
  echo "fuzz progress after $(duration $((Now - BEGUN))):"
  for Target in "${TARGETS[@]}"; do
    if [ -f "$TREE/logs/$Target.rc" ]; then
      Done=$(sed -n 's/^stat::number_of_executed_units: *//p' "$TREE/logs/$Target.log")
      printf '  %-18s finished, %s executions\n' "$Target" "$(group "${Done:-?}")"
    elif [ ! -f "$TREE/logs/$Target.start" ]; then
      printf '  %-18s waiting for a free core\n' "$Target"
    else
      Start=$(cat "$TREE/logs/$Target.start")
      Elapsed=$((Now - Start))
      Done=$(cat "$TREE/logs/$Target.progress" 2>/dev/null || echo 0)
      Rate=$((Elapsed > 0 ? Done / Elapsed : 0))
      Left=$(($(time_of "$Target") - Elapsed))
      Runs=$(goal_of "$Target")
      if [ "$Runs" != -1 ]; then
        Goal=" of $(group "$Runs")"
        if [ "$Rate" -gt 0 ] && [ $(((Runs - Done) / Rate)) -lt "$Left" ]; then
          Left=$(((Runs - Done) / Rate))
        fi
      else
        Goal=""
      fi
      [ "$Left" -lt 0 ] && Left=0
      printf '  %-18s %s%s executions (%s/s), about %s left\n' "$Target" "$(group "$Done")" \
        "$Goal" "$(group "$Rate")" "$(duration "$Left")"
    fi
  done
}
BEGUN=$(date +%s)

printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {}' &
RUNNER=$!
# A block every PROGRESS_SECONDS from the start; checked each second, so the
# loop ends as soon as the run does.
NEXT=$((BEGUN + PROGRESS_SECONDS))
while kill -0 "$RUNNER" 2>/dev/null; do
  sleep 1
  if [ "$(date +%s)" -ge "$NEXT" ] && kill -0 "$RUNNER" 2>/dev/null; then
    show_progress
    NEXT=$((NEXT + PROGRESS_SECONDS))
  fi
done
wait "$RUNNER"

FAILED=0
TABLE="| Target | Executions | exec/s | cov | ft |"$'\n'"|---|---|---|---|---|"
printf '%-18s %12s %10s %8s %8s  %s\n' target executions exec/s cov ft result
for Target in "${TARGETS[@]}"; do
  LOG=$TREE/logs/$Target.log
  RC=$(cat "$TREE/logs/$Target.rc" 2>/dev/null || echo 1)
  DONE=$(sed -n 's/^stat::number_of_executed_units: *//p' "$LOG")
  SPEED=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$LOG")
  LAST=$(grep -E '^#[0-9]+[[:space:]].*cov: ' "$LOG" | tail -1)
  COV=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$LAST")
  FT=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$LAST")
  RESULT=ok
  if [ "$RC" != 0 ]; then
    RESULT="FAULT (see $LOG)"
    FAILED=1
  fi
  printf '%-18s %12s %10s %8s %8s  %s\n' "$Target" "${DONE:-?}" "${SPEED:-?}" "${COV:-?}" \
    "${FT:-?}" "$RESULT"
  TABLE+=$'\n'"| $Target | $(group "${DONE:-?}") | $(group "${SPEED:-?}") | ${COV:-?} | $(group "${FT:-?}") |"
done
if [ "$RUNS" != -1 ]; then
  echo
  echo "$TABLE"
  echo
fi
if [ "$FAILED" != 0 ]; then
  for Target in "${TARGETS[@]}"; do
    if [ "$(cat "$TREE/logs/$Target.rc")" != 0 ]; then
      echo "---- $Target ----"
      grep -E 'fuzz invariant|ERROR|runtime error|SUMMARY|Test unit written' "$TREE/logs/$Target.log"
    fi
  done
  exit 1
fi
if [ "$RUNS" != -1 ]; then
  echo "fuzz: ${#TARGETS[@]} targets, up to $RUNS executions (image targets $IMAGE_RUNS) or ${SECONDS_EACH}s each, no fault"
else
  echo "fuzz: ${#TARGETS[@]} targets, ${SECONDS_EACH}s each (image targets ${IMAGE_SECONDS}s), no fault"
fi
