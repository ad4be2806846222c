#!/usr/bin/env bash
# CPU time the companion spends while nothing happens, as a share of one core.
#
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS] [RUNS]
#
# Starts the companion hidden (as at login) RUNS times (3 by default) in each
# of two settings, with no device and with the device simulator connected
# through MORVEL_SERIAL_PORTS, and counts its CPU time over SECONDS (30 by
# default) after a settling time: the main process alone and the whole tree
# (the web view's processes and any tool it runs). Each start gets its own
# home and runtime folder. Beside it, in the same run, a reference process
# that only wakes 20 times a second shows what the machine charges for
# waking up at all; the load average is printed with every figure. Prints
# each run and the medians. Needs a built release tree (BUILD_DIR, default
# build/release) and a display (a virtual one is started when there is none).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-30}
runs=${3:-3}
settle=10
source "$(dirname "$0")/companion.sh"
bench_need_display "$@"
bench_setup
hz=$(getconf CLK_TCK)

# Share of a core from a tick count over the measured time.
share() { awk -v t="$1" -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f\n", 100 * t / hz / s }'; }

# Ticks each process of the tree spent between two snapshots; a process that
# started in between counts whole.
tree_delta() {
  awk 'NR == FNR { before[$1] = $2; next } { total += $2 - before[$1] } END { print total + 0 }' "$1" "$2"
}

# Measures the process with this pid: prints "main-share tree-share".
measure_pid() {
  local pid=$1 start end main
  tree_ticks "$pid" >"$work/before"
  sleep "$seconds"
  tree_ticks "$pid" >"$work/after"
  main=$(awk -v p="$pid" '$1 == p { print $2 }' "$work/after")
  main=$((main - $(awk -v p="$pid" '$1 == p { print $2 }' "$work/before")))
  echo "$(share "$main") $(share "$(tree_delta "$work/before" "$work/after")")"
}

reference() {
  # Wakes every 50 ms and does nothing else.
  perl -e 'select(undef, undef, undef, 0.05) while 1' &
  local pid=$!
  bench_pids+=("$pid")
  sleep 1
  measure_pid "$pid"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

companion() {  # label, then the companion's environment
  local label=$1; shift
  start_companion "$label" "$@"
  sleep "$settle"
  [[ "$label" == connected* ]] && wait_for_session
  local figures
  figures=$(measure_pid "$companion_pid")
  stop_companion
  echo "$figures"
}

printf '%-12s %-4s %10s %10s   %s\n' "setting" "run" "main %" "tree %" "load average"
for run in $(seq "$runs"); do
  read -r main tree < <(reference)
  echo "reference $main $tree" >>"$work/figures"
  printf '%-12s %-4s %10s %10s   %s\n' reference "$run" "$main" "$tree" "$(load_average)"

  read -r main tree < <(companion "no-device-$run" env -u MORVEL_SERIAL_PORTS)
  echo "no-device $main $tree" >>"$work/figures"
  printf '%-12s %-4s %10s %10s   %s\n' no-device "$run" "$main" "$tree" "$(load_average)"

  start_simulator
  read -r main tree < <(companion "connected-$run" env MORVEL_SIMULATED_DEVICE=1 MORVEL_SERIAL_PORTS="$sim_link=303A:1001")
  stop_simulator
  echo "connected $main $tree" >>"$work/figures"
  printf '%-12s %-4s %10s %10s   %s\n' connected "$run" "$main" "$tree" "$(load_average)"
done

echo
echo "medians over $runs runs of $seconds s (share of one core):"
for setting in reference no-device connected; do
  main=$(awk -v s="$setting" '$1 == s { print $2 }' "$work/figures" | median)
  tree=$(awk -v s="$setting" '$1 == s { print $3 }' "$work/figures" | median)
  printf '%-12s main %8s %%   tree %8s %%\n' "$setting" "$main" "$tree"
done
