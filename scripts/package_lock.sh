# Sourced by setup.sh: apt-get run only once no other package install holds the package
# manager's locks. A second set-up beside this one, or the automatic updates a fresh cloud
# machine runs at boot, hold them for minutes; apt-get itself fails at once on a lock (its
# `apt-get update` has no wait at all), so this waits for them, bounded, and says for what.

# The locks apt and dpkg take, by the path of their lock file.
PACKAGE_LOCKS=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
  /var/cache/apt/archives/lock)
# Seconds; the updates a machine runs at boot can take many minutes.
PACKAGE_LOCK_WAIT=${ORV_PACKAGE_LOCK_WAIT:-900}

# The process that holds a POSIX lock on the file (apt's and dpkg's kind), read from
# /proc/locks without taking the lock: "pid (command)", or nothing when it is free. Matched by
# inode alone: on an overlay file system /proc/locks names the device underneath, not the one
# stat reports; a lock on a same-numbered file elsewhere would cost a wait, never a failure.
lock_holder() {  # lock file
  local inode pid
  inode=$(stat -c %i "$1" 2>/dev/null) || return 0
  pid=$(awk -v inode="$inode" \
    '$2 != "->" { split($6, id, ":"); if (id[3] == inode) { print $5; exit } }' /proc/locks)
  [ -z "$pid" ] || echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo "not visible here"))"
}

# Waits until none of the locks is held or the deadline (in $SECONDS) passes; says once what
# it waits for (on stderr, which the installs' callers keep). Fails, saying so, at the deadline.
wait_for_package_locks() {  # deadline
  local lock holder said=""
  while :; do
    holder=""
    for lock in "${PACKAGE_LOCKS[@]}"; do
      holder=$(lock_holder "$lock")
      [ -z "$holder" ] || break
    done
    [ -n "$holder" ] || return 0
    if [ "$SECONDS" -ge "$1" ]; then
      echo "the package manager is still busy ($lock held by process $holder): giving up;" \
        "run this again once that install has finished" >&2
      return 1
    fi
    if [ -z "$said" ]; then
      echo "waiting for the package manager: $lock is held by process $holder (another" \
        "install, such as the automatic updates after boot); waiting up to" \
        "$PACKAGE_LOCK_WAIT s" >&2
      said=1
    fi
    sleep 2
  done
}

# Runs the command (apt-get, possibly wrapped) once the locks are free; another install may
# take them between the wait and the run, so a refusal for a lock waits again, in the same
# bound. Whatever else the command says or fails with is its own.
when_packages_free() {  # command...
  local deadline=$((SECONDS + PACKAGE_LOCK_WAIT)) errors rc
  errors=$(mktemp)
  while :; do
    wait_for_package_locks "$deadline" || { rm -f "$errors"; return 1; }
    rc=0
    "$@" 2>"$errors" || rc=$?
    if [ "$rc" -eq 0 ] || ! grep -qE 'Could not get lock|Unable to (acquire|lock)' "$errors" ||
      [ "$SECONDS" -ge "$deadline" ]; then
      cat "$errors" >&2
      rm -f "$errors"
      return "$rc"
    fi
    sleep 1
  done
}
