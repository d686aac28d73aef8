#!/usr/bin/env bash
# Plays many seeded matches on fieldsim and sums them up (scripts/batch.sh --help):
# installs what is missing, builds the agent and fieldsim in Release mode, then
# hands over to scripts/batch.py, which runs GNU parallel (or Slurm) over them.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's python3 has Debian's scipy and matplotlib, whatever python3 is first on PATH.
py=/usr/bin/python3
case " $* " in
  *" --help "*|*" -h "*) scripts/setup.sh >/dev/null; exec "$py" scripts/batch.py --help ;;
esac
scripts/setup.sh >/dev/null
# Bad input is refused before the build, in one line.
"$py" scripts/batch.py --check-only "$@" || exit $?
scripts/build.sh kestravine fieldsim >/dev/null
exec "$py" scripts/batch.py "$@"
