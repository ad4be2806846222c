#!/usr/bin/env bash
# Follows the README's recipe as a reader would: the simulator commands it
# quotes are read out of the README itself and typed into a real simulator
# beside the real companion, so an example that stops doing what the README
# says fails here; the companion runs with the README's `MORVEL_LOG` example,
# whose log must show what the README says it does. Also checks that every
# bench script is listed there. What the README says a firmware update without
# the flashing tool shows is not checked here: the window test ReadmeWindow
# reads the same README and checks it in the window, as a test of its own.
#
#   recipe_test.sh SOURCE_DIR BUILD_DIR
#
# Runs on a display of its own (tests/support/with-display); the companion
# gets its own home and runtime folder. Every wait is on something the
# simulator reports, bounded only so that a broken run ends.
set -euo pipefail

source_dir=$1
build=$2
readme="$source_dir/README.md"
program="$build/apps/desktop/core/morvel"
simulator="$build/tests/support/morvel-device-sim"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Every script under bench/ that is run by hand (executable) is named in the
# README's list of hand-run commands.
for script in "$source_dir"/bench/*.sh; do
  [[ -x "$script" ]] || continue
  name="bench/$(basename "$script")"
  grep -q "^$name " "$readme" || fail "$name is not listed in the README"
done

# The simulator commands the README quotes, in its order: `identity ...`,
# `input ...` and `inputs ...` in backticks.
mapfile -t commands < <(grep -o '`\(identity\|input\|inputs\) [^`]*`' "$readme" | tr -d '`')
((${#commands[@]} >= 4)) || fail "the README quotes too few simulator commands: ${commands[*]}"
[[ ${commands[0]} == "identity "* ]] || fail "the README's first simulator command is not the identity"

# The per-module example of `MORVEL_LOG`: `module=level,level` in backticks.
log_example=$(grep -o '`[a-z_:]*=[a-z]*,[a-z]*`' "$readme" | head -n 1 | tr -d '`')
[[ -n $log_example ]] || fail "the README gives no per-module MORVEL_LOG example"
log_module=${log_example%%=*}

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ -n "${failed:-}" ]]; then
    echo "--- simulator" >&2; cat "$work/sim.log" >&2 || true
    echo "--- companion" >&2; tail -n 40 "$work/companion.log" >&2 || true
  fi
  rm -rf "$work"
}
trap 'failed=$?; [[ $failed == 0 ]] && failed=; cleanup' EXIT

mkfifo "$work/sim-in"
"$simulator" --link "$work/sim" <"$work/sim-in" >"$work/sim.log" 2>&1 &
pids+=($!)
exec 3>"$work/sim-in"

home="$work/home"
mkdir -p "$home/run"
chmod 700 "$home/run"
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/run" MORVEL_SIMULATED_DEVICE=1 MORVEL_SERIAL_PORTS="$work/sim=303A:1001" MORVEL_LOG="$log_example" \
  "$program" >"$work/companion.log" 2>&1 3>&- &
pids+=($!)

count() { grep -c -- "$1" "$work/sim.log" || true; }

# Waits until the simulator has reported more than `after` lines matching the
# pattern.
wait_for() {  # pattern, after, what
  local pattern=$1 after=$2 what=$3
  for _ in $(seq 1200); do
    (($(count "$pattern") > after)) && return 0
    sleep 0.1
  done
  fail "$what: no '$pattern' from the simulator"
}

# A press is answered "processing" (result 0) first, then with its result;
# the middle button's shortcut may be refused for want of the accessibility
# permission, and is answered all the same.
feedback='message ActionFeedback .* result=[1-9]'
echo "${commands[0]}" >&3
wait_for 'message DeskStatus' 0 "the session after '${commands[0]}'"

acted=()
for command in "${commands[@]:1}"; do
  if [[ $command =~ age\ ([0-9]+) ]] && ((BASH_REMATCH[1] > 750)); then
    # An input's age is known once the companion has the device's clock from
    # a first ping's answer; the answer goes out before the simulator
    # reports the ping, so it is read before the command typed next.
    wait_for 'ping ms=' 0 "the first ping before '$command'"
    # Dropped unrun: the hold would toggle the mute. Inputs run in order, so
    # once a fresh press sent after it is answered, a hold that ran has
    # changed the mute, and the next desk statuses show it.
    muted=$(grep -o 'message DeskStatus .* muted=[01]' "$work/sim.log" | tail -n 1 | grep -o 'muted=[01]')
    presses=$(count "$feedback")
    echo "$command" >&3
    echo "input 999 button:1 press" >&3
    wait_for "$feedback" "$presses" "the fresh press after '$command'"
    statuses=$(count 'message DeskStatus')
    wait_for 'message DeskStatus' $((statuses + 1)) "the desk status after '$command'"
    now=$(grep -o 'message DeskStatus .* muted=[01]' "$work/sim.log" | tail -n 1 | grep -o 'muted=[01]')
    [[ $now == "$muted" ]] || fail "'$command' ran its action ($muted, then $now)"
    continue
  fi
  case $command in
    *rotary*) answer='message Presentation' ;;
    *) answer=$feedback ;;
  esac
  before=$(count "$answer")
  echo "$command" >&3
  wait_for "$answer" "$before" "'$command'"
  acted+=("$command")
  if [[ $command == *"knob hold"* ]]; then
    wait_for 'message DeskStatus .* muted=1' 0 "the mute of '$command'"
  fi
done
# The examples that act show a press, a turn and a hold.
for gesture in 'button:[0-9] press' 'rotary start' 'knob hold'; do
  [[ " ${acted[*]} " =~ $gesture ]] || fail "no quoted example acts with a '$gesture'"
done
echo "recipe: ${#commands[@]} simulator commands from the README did what it says"

# The log example shows the device's connection changes of its module, and
# of the rest nothing below a warning. Log lines read "<time> <level> <module>: ...".
grep -q " info $log_module: device connection changed connection=Connected" "$work/companion.log" ||
  fail "MORVEL_LOG=$log_example shows no connection change of $log_module"
if others=$(grep -E '^[^ ]+ +(trace|debug|info) ' "$work/companion.log" | grep -v " $log_module: "); then
  fail "MORVEL_LOG=$log_example shows more than the warnings of the rest: $others"
fi
echo "recipe: MORVEL_LOG=$log_example shows what the README says"
