# Shell pieces shared by the scripts that run the daemon over a simulated
# rack in a scratch directory (sourced, not run). The sourcing script sets
# `dir` (the scratch directory, holding the mounts io and rack) and records
# the programs it starts in `sim_pid` and `daemon_pid`.

# Polls a condition for up to the given number of tenths of a second.
wait_for() {
  limit=$1
  shift
  tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -ge "$limit" ] && return 1
    sleep 0.1
  done
}

running() { kill -0 "$1" 2>/dev/null; }
stopped() { ! running "$1"; }

# Kills what still runs, detaches what is still mounted, removes the
# directory: however the script ends.
cleanup() {
  for pid in $daemon_pid $sim_pid; do
    running "$pid" && kill -KILL "$pid" 2>/dev/null
  done
  for mount in "$dir/io" "$dir/rack"; do
    grep -qs " $mount " /proc/self/mounts && umount -l "$mount"
  done
  rm -rf "$dir"
}
