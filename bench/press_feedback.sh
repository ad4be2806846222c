#!/usr/bin/env bash
# How soon the device hears back from the companion, over the real
# pseudo-terminal with the device simulator and the real program (hidden, as
# at login).
#
#   bench/press_feedback.sh [BUILD_DIR] [PRESSES]
#
# Two measurements, PRESSES times each (300 by default), a random 100 to
# 160 ms apart so that they fall anywhere in the companion's turn:
# - press: the knob held (Mute on the simulated Mac, a volume write in the
#   program itself that takes well under a millisecond, so nearly all of the
#   figure is the companion's own way there and back) until its
#   ActionFeedback frame arrives;
# - knob: a knob turn of one step until its volume Presentation frame
#   arrives, the path that answers without waiting for another thread.
# Both are taken from the simulator's own clock: just after the input frame
# is written, just after the answer is read. Prints p50, p99 and the worst in
# milliseconds, with the load average. Needs a built release tree (BUILD_DIR,
# default build/release) and a display (a virtual one is started when there
# is none).
set -euo pipefail

build=${1:-build/release}
presses=${2:-300}
source "$(dirname "$0")/companion.sh"
bench_need_display "$@"
bench_setup

start_simulator --stamps
start_companion press env MORVEL_SIMULATED_DEVICE=1 MORVEL_SERIAL_PORTS="$sim_link=303A:1001"
wait_for_session
sleep 1

pause() { sleep "0.$((100 + RANDOM % 61))"; }
load_before=$(load_average)
gesture=0
for _ in $(seq "$presses"); do
  gesture=$((gesture + 1))
  echo "input $gesture knob hold" >&3
  pause
done
echo "# knob" >&3  # an unknown command, answered with an error line: the measurements' border
for i in $(seq "$presses"); do
  gesture=$((gesture + 1))
  # Up and down in turn, so the volume never sits at a limit.
  if ((i % 2)); then step=step:cw; else step=step:ccw; fi
  echo "inputs $gesture rotary start $step end" >&3
  pause
done
sleep 0.5
load_after=$(load_average)
stop_simulator
stop_companion

# Pairs the first input frame after an answer with the first answer of the
# wanted kind after it; a press answered "processing" (result 0) first is
# still timed to its final answer.
latencies() {  # section, answer pattern
  awk -v section="$1" -v answer="$2" '
    /error unknown command #/ { part = "knob"; next }
    { if (part == "") part = "press" }
    part != section { next }
    / event sent Input/ { if (!started) started = $1; next }
    $0 ~ answer && started {
      if ($0 ~ /result=0$/) next
      printf "%.3f\n", ($1 - started) / 1000
      started = 0
    }
  ' "$sim_log"
}

report() {  # label, then the latencies on standard input
  sort -g | awk -v label="$1" -v wanted="$presses" '
    { v[NR] = $1 }
    END {
      if (NR == 0) { printf "%-6s no answers\n", label; exit }
      p50 = v[int(0.50 * (NR - 1)) + 1]; p99 = v[int(0.99 * (NR - 1)) + 1]
      printf "%-6s p50 %7.3f ms   p99 %7.3f ms   worst %7.3f ms   (%d of %d answered)\n", label, p50, p99, v[NR], NR, wanted
    }'
}

echo "load average before: $load_before   after: $load_after"
latencies press "message ActionFeedback" | report press
latencies knob "message Presentation" | report knob
