#!/usr/bin/env bash
# Starts the team against a simulation server, the way competitions start a
# team: start.sh HOST [NUM [PORT]]. Launches NUM agents (default 1; every agent
# plays the same defender, each beams to its own spot) against the server's
# agent port PORT (default 3100), records their process ids for kill.sh, and
# returns while they keep running.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ] || [ $# -gt 3 ]; then
  echo "usage: scripts/start.sh HOST [NUM [PORT]]" >&2
  exit 2
fi
host=$1
num=${2:-1}
port=${3:-3100}
case "$port" in
  ''|*[!0-9]*) echo "start.sh: PORT must be a number from 1 to 65535" >&2; exit 2 ;;
esac
if [ "${#port}" -gt 5 ] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "start.sh: PORT must be a number from 1 to 65535" >&2
  exit 2
fi
case "$num" in
  ''|*[!0-9]*) echo "start.sh: NUM must be a number from 1 to 11" >&2; exit 2 ;;
esac
if [ "$num" -lt 1 ] || [ "$num" -gt 11 ]; then
  echo "start.sh: NUM must be a number from 1 to 11" >&2
  exit 2
fi
team=${TEAM:-Quorvane}
[ -x build/kestravine ] || scripts/build.sh >/dev/null
pidfile=${QUORVANE_PIDFILE:-${TMPDIR:-/tmp}/quorvane-$(id -u).pids}
logdir=${QUORVANE_LOGDIR:-${TMPDIR:-/tmp}/quorvane-$(id -u)-logs}
mkdir -p "$logdir"
# Each log is named by team and number, so a second team started here keeps
# the first one's logs; the team name goes into the file name only as letters,
# digits, dot, dash and underscore (a name such as ../x stays in the folder).
safe_team=$(printf '%s' "$team" | tr -c 'A-Za-z0-9._-' '_')
for i in $(seq 1 "$num"); do
  setsid build/kestravine --host="$host" --port="$port" --team="$team" >"$logdir/$safe_team-$i.log" 2>&1 < /dev/null &
  echo $! >>"$pidfile"
  sleep 0.2
done
echo "started $num agent(s) of team $team against $host:$port; logs in $logdir/$safe_team-N.log; stop them with scripts/kill.sh"
