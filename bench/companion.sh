# Shared by the bench scripts (sourced, not run): starting the companion and
# the device simulator in a scratch folder, and reading CPU time from /proc.
#
# The sourcing script sets `build` (the release tree) and calls bench_setup
# first; everything started here ends with the script.

bench_setup() {
  program="$build/apps/desktop/core/morvel"
  simulator="$build/tests/support/morvel-device-sim"
  [[ -x "$program" ]] || { echo "no companion at $program" >&2; exit 1; }
  [[ -x "$simulator" ]] || { echo "no device simulator at $simulator" >&2; exit 1; }
  work=$(mktemp -d)
  bench_pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  local pid
  for pid in "${bench_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # BENCH_KEEP=1 keeps the logs for a look.
  if [[ -n "${BENCH_KEEP:-}" ]]; then echo "logs kept in $work" >&2; else rm -rf "$work"; fi
}

# Runs the calling script again on a virtual display when there is none.
bench_need_display() {
  if [[ -z "${DISPLAY:-}" ]]; then
    exec "$(dirname "$0")/../tests/support/with-display" "$0" "$@"
  fi
}

# Starts the simulator on a link of its own, as the one product the catalog
# knows (product 1, board 1), so the companion takes it into session;
# `sim_log` gets its output, file descriptor 3 writes its commands. Returns
# once the port is open. Extra arguments go to the simulator.
start_simulator() {
  sim_link="$work/sim-port"
  sim_log="$work/sim.log"
  rm -f "$work/sim-in" "$sim_link"
  mkfifo "$work/sim-in"
  "$simulator" --link "$sim_link" "$@" <"$work/sim-in" >"$sim_log" 2>&1 &
  sim_pid=$!
  bench_pids+=("$sim_pid")
  exec 3>"$work/sim-in"  # keeps the simulator's input open
  echo "identity 1 1" >&3
  for _ in $(seq 50); do [[ -e "$sim_link" ]] && return 0; sleep 0.1; done
  echo "the simulator never opened its port" >&2
  exit 1
}

stop_simulator() {
  echo quit >&3 || true
  exec 3>&-
  wait "$sim_pid" 2>/dev/null || true
}

# Starts the companion hidden, as at login, with its own home and runtime
# folder (another running instance would otherwise take the start over).
# The first argument names the run; the rest is its environment.
start_companion() {
  local label=$1; shift
  local home="$work/home-$label"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" MORVEL_LOG=${BENCH_LOG:-warn} "$@" "$program" --autostart >"$work/$label.log" 2>&1 3>&- &
  companion_pid=$!
  bench_pids+=("$companion_pid")
}

stop_companion() {
  kill "$companion_pid" 2>/dev/null || true
  wait "$companion_pid" 2>/dev/null || true
}

# Waits until the companion shows the device its desk: the session is up.
wait_for_session() {
  for _ in $(seq 200); do
    grep -q "message DeskStatus" "$sim_log" && return 0
    sleep 0.05
  done
  echo "the companion never finished the handshake" >&2
  exit 1
}

# The process and all its descendants.
process_tree() {
  local pids=("$1") next=("$1") children found pid list
  while ((${#next[@]})); do
    children=()
    for pid in "${next[@]}"; do
      # A child belongs to the thread that started it.
      for list in /proc/"$pid"/task/*/children; do
        read -r -a found <"$list" 2>/dev/null || true
        children+=("${found[@]}")
      done
    done
    pids+=("${children[@]}")
    next=("${children[@]}")
  done
  echo "${pids[@]}"
}

# "pid ticks" per line: user + system clock ticks of each process of the
# tree (all its threads, ended ones included).
tree_ticks() {
  local fields pid
  for pid in $(process_tree "$1"); do
    read -r -a fields < <(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    ((${#fields[@]} > 12)) && echo "$pid $((fields[11] + fields[12]))"
  done
}

# The load averages, for the record of how busy the machine was.
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
