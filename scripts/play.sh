#!/usr/bin/env bash
# Plays a match on the practice server: installs what is missing, builds in
# Release mode, then starts fieldsim and the agents (options: scripts/play.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
case " $* " in
  *" --help "*|*" -h "*) exec python3 scripts/play.py --help ;;
esac
# Bad input is refused before the build, in one line (the words batch.sh uses).
python3 scripts/play.py --check-only "$@" || exit $?
echo "building the agent and the practice server (the first time takes a few minutes)..." >&2
scripts/build.sh kestravine fieldsim >/dev/null
exec python3 scripts/play.py "$@"
