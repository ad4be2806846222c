#!/usr/bin/env bash
# CPU time the companion spends while nothing happens, as a share of one core.
#
#   bench/idle_cpu.sh [BUILD_DIR] [SECONDS]
#
# Runs the companion twice for SECONDS (30 by default) after a short settling
# time: once with no device at all, once with the device simulator connected
# through MORVEL_SERIAL_PORTS. Reads the process's user and system time from
# /proc before and after. Needs a built release tree (BUILD_DIR, default
# build/release).
set -euo pipefail

build=${1:-build/release}
seconds=${2:-30}
settle=3
program="$build/apps/desktop/core/morvel"
simulator="$build/tests/support/morvel-device-sim"
[[ -x "$program" ]] || { echo "no companion at $program" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks() {  # user + system clock ticks of a process
  local fields
  read -r -a fields < <(sed 's/^.*) //' "/proc/$1/stat")
  echo $((fields[11] + fields[12]))
}

measure() {  # label, then the environment for the companion
  local label=$1; shift
  local home="$work/home-$label"
  mkdir -p "$home"
  env HOME="$home" XDG_DATA_HOME="$home/data" MORVEL_LOG=warn "$@" "$program" >"$work/$label.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  sleep "$settle"
  local start end hz
  start=$(ticks "$pid")
  sleep "$seconds"
  end=$(ticks "$pid")
  hz=$(getconf CLK_TCK)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" -v l="$label" \
    'BEGIN { printf "%-22s %6.3f %% of a core (%d ticks in %d s)\n", l, 100 * t / hz / s, t, s }'
}

measure no-device env -u MORVEL_SERIAL_PORTS

if [[ -x "$simulator" ]]; then
  link="$work/sim-port"
  mkfifo "$work/sim-in"
  "$simulator" --link "$link" <"$work/sim-in" >"$work/sim.log" 2>&1 &
  pids+=("$!")
  exec 3>"$work/sim-in"  # keeps the simulator's input open
  for _ in $(seq 50); do [[ -e "$link" ]] && break; sleep 0.1; done
  measure simulator-connected env MORVEL_SERIAL_PORTS="$link=303A:1001"
  grep -q "confirm" "$work/sim.log" || echo "warning: the companion never finished the handshake" >&2
  exec 3>&-
else
  echo "no simulator at $simulator: only the figure without a device" >&2
fi
