#!/usr/bin/env bash
# Builds and runs every test. Tests that need the agent's fixed port 3100 run
# in private network namespaces of their own (tests/netns_run.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh
if ! unshare -n true 2>/dev/null; then
  echo "no private network namespaces here (needs root or user namespaces): tests that need port 3100 are skipped"
  export QUORVANE_NO_NETNS=1
fi
ctest --test-dir build --output-on-failure -j2
# Short fuzz runs of the agent's Think and of fieldsim's readers of agent and
# monitor bytes, where clang with libFuzzer is installed (CI installs it).
if scripts/fuzz.sh --available; then
  scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-30}"
else
  echo "no clang with libFuzzer here: the fuzz runs are skipped (scripts/setup.sh --tests installs it)"
fi
