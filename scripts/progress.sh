# Long steps that do not go silent. Sourced by toolchain.sh and run.sh.
#
#   run_with_progress LABEL LOG COMMAND...
# runs COMMAND with its output in LOG. While it runs, a line on standard
# error every SOSCAN_PROGRESS_SECONDS (default 50) says what it is doing and
# how long it has taken so far; its end says how long it took. Returns the
# command's status.
run_with_progress() {
  local label=$1 log=$2
  shift 2
  local every=${SOSCAN_PROGRESS_SECONDS:-50}
  local start=$SECONDS
  local next=$((start + every))
  "$@" > "$log" 2>&1 &
  local pid=$!
  while kill -0 "$pid" 2> /dev/null; do
    sleep 1
    if [ "$SECONDS" -ge "$next" ]; then
      echo "  ... still $label ($((SECONDS - start)) s so far)" >&2
      next=$((next + every))
    fi
  done
  local status=0
  wait "$pid" || status=$?
  if [ "$status" -eq 0 ]; then
    echo "  ... $label: done in $((SECONDS - start)) s" >&2
  fi
  return "$status"
}
