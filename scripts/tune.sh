#!/usr/bin/env bash
# Tunes a skill's parameters on a drill with CMA-ES (scripts/tune.sh --help):
# installs what is missing, builds the agent and fieldsim in Release mode, then
# hands over to scripts/tune.py, which runs the drills through the batch
# runner's engines (GNU parallel, ssh hosts, Slurm).
set -euo pipefail
cd "$(dirname "$0")/.."
py=/usr/bin/python3
case " $* " in
  *" --help "*|*" -h "*) scripts/setup.sh >/dev/null; exec "$py" scripts/tune.py --help ;;
esac
scripts/setup.sh >/dev/null
# Bad input is refused before the build, in one line.
"$py" scripts/tune.py --check-only "$@" || exit $?
scripts/build.sh kestravine fieldsim >/dev/null
exec "$py" scripts/tune.py "$@"
