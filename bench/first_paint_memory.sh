#!/usr/bin/env bash
# First paint of the main window after exec, and the memory of the whole
# process tree, beside a minimal web view window built in the same run.
#
#   bench/first_paint_memory.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a built release tree (default build/release); RUNS (default 7)
# runs of each program, taken in turns, on one virtual X display of the
# script's own. Each run gets a fresh HOME and XDG_RUNTIME_DIR.
#
# First paint: the time from exec to the window's first draw once it is
# shown with its page loaded. The companion shows its main window when the
# page reports ready and logs "first paint"; the minimal window
# (bench/minimal_webview.cpp: the same web view settings, a trivial page that
# reports ready through a script message) prints the same moment.
# Memory: the proportional set size (Pss of /proc/<pid>/smaps_rollup) summed
# over the program and every process under it (the web views' processes),
# SETTLE seconds (default 3) after the first paint.
#
# BENCH_ENV="NAME=value ..." is added to both programs' environment, to try a
# setting of the GTK or GL stack on both alike; BENCH_VERBOSE=1 prints each
# process of the tree with its Pss.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build/release}")
runs=${2:-7}
settle=${SETTLE:-3}

if [[ -z ${FIRST_PAINT_DISPLAY:-} ]]; then
  # Again, on a display and session bus of its own.
  FIRST_PAINT_DISPLAY=1 exec "$here/../tests/support/with-display" "$0" "$build" "$runs"
fi

source "$here/companion.sh"
bench_setup

minimal="$work/minimal_webview"
# shellcheck disable=SC2046
g++ -std=c++23 -O2 -o "$minimal" "$here/minimal_webview.cpp" $(pkg-config --cflags --libs webkit2gtk-4.1 gtk+-3.0)

# "<Pss> <private>" in KiB summed over the tree. Pss shares each library's
# pages among all processes that map them, so it falls while other programs
# use the same libraries; the private part (pages no other process maps)
# does not.
tree_memory_kib() {
  local total=0 private=0 pss own
  while read -r pid; do
    read -r pss own < <(awk '/^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { o += $2 } END { print p, o }' \
      /proc/"$pid"/smaps_rollup 2>/dev/null || true)
    [[ -n $pss ]] || continue
    total=$((total + pss))
    private=$((private + own))
    [[ -n ${BENCH_VERBOSE:-} ]] && printf '    %-24s Pss %8d KiB  private %8d KiB\n' "$(cat /proc/"$pid"/comm)" "$pss" "$own" >&2
  done < <(process_tree "$1" | tr ' ' '\n')
  echo "$total $private"
}

epoch_ms() {  # a log line's "2026-01-02T03:04:05.678Z" as milliseconds
  date -u -d "$1" +%s%3N
}

# One run: prints "<first paint ms> <tree Pss KiB> <tree private KiB>".
run_once() {
  local kind=$1 dir
  dir=$(mktemp -d "$work/$kind.XXXX")
  mkdir -p "$dir/user-home" "$dir/runtime"
  chmod 700 "$dir/runtime"
  local -a command=("$minimal")
  [[ $kind == companion ]] && command=("$program")
  # shellcheck disable=SC2086
  (
    echo "$EPOCHREALTIME" >"$dir/start"
    exec env -u MORVEL_SERIAL_PORTS HOME="$dir/user-home" XDG_RUNTIME_DIR="$dir/runtime" \
      XDG_DATA_HOME="$dir/user-home/data" XDG_CONFIG_HOME="$dir/user-home/config" \
      XDG_CACHE_HOME="$dir/user-home/cache" MORVEL_LOG=info ${BENCH_ENV:-} \
      "${command[@]}"
  ) >"$dir/log" 2>&1 &
  local pid=$! line="" painted_line="first paint"
  bench_pids+=("$pid")
  # The companion may paint a splash first.
  [[ $kind == companion ]] && painted_line="first paint window=main"
  for _ in $(seq 600); do
    line=$(grep -m1 "$painted_line" "$dir/log" || true)
    [[ -n $line ]] && break
    sleep 0.1
  done
  if [[ -z $line ]]; then
    echo "$kind: no first paint within a minute; its output:" >&2
    cat "$dir/log" >&2
    kill "$pid" 2>/dev/null || true
    return 1
  fi
  local painted started
  if [[ $kind == companion ]]; then painted=$(epoch_ms "${line%% *}"); else painted=${line##* }; fi
  started=$(awk '{ printf "%.0f", $1 * 1000 }' "$dir/start")
  sleep "$settle"
  [[ -n ${BENCH_VERBOSE:-} ]] && echo "  $kind:" >&2
  local memory
  memory=$(tree_memory_kib "$pid")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$((painted - started)) $memory"
}

: >"$work/companion.txt"
: >"$work/minimal.txt"
for i in $(seq "$runs"); do
  # Taken in turns, the first of a pair alternating, so a slow spell of the
  # machine falls on both.
  order=(minimal companion)
  ((i % 2)) || order=(companion minimal)
  for kind in "${order[@]}"; do
    result=$(run_once "$kind")
    echo "$result" >>"$work/$kind.txt"
    echo "$result" | awk -v i="$i" -v kind="$kind" \
      '{ printf "run %d %-9s first paint %5d ms   tree Pss %6.1f MiB   private %6.1f MiB\n", i, kind, $1, $2 / 1024, $3 / 1024 }'

  done
done

figure() {  # column, label, unit divisor, unit
  local c m
  c=$(cut -d' ' -f"$1" "$work/companion.txt" | median)
  m=$(cut -d' ' -f"$1" "$work/minimal.txt" | median)
  awk -v c="$c" -v m="$m" -v l="$2" -v d="$3" -v u="$4" \
    'BEGIN { printf "%-13s companion %7.1f %-3s  minimal window %7.1f %-3s  %.2fx\n", l, c / d, u, m / d, u, c / m }'
}
echo
echo "medians of $runs runs${BENCH_ENV:+ with $BENCH_ENV}"
figure 1 "first paint" 1 ms
figure 2 "tree Pss" 1024 MiB
figure 3 "tree private" 1024 MiB
