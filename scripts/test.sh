#!/usr/bin/env bash
# Builds and runs every test. Tests that need the agent's fixed port 3100 run
# in private network namespaces of their own (tests/netns_run.sh). Ends with
# one line: how many tests passed and failed, the fuzz runs among them.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
scripts/build.sh
if ! unshare -n true 2>/dev/null; then
  echo "no private network namespaces here (needs root or user namespaces): tests that need port 3100 are skipped"
  export QUORVANE_NO_NETNS=1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ctest_status=0
ctest --test-dir build --output-on-failure -j2 | tee "$out" || ctest_status=$?
# CTest's own count: "97% tests passed, 2 tests failed out of 64"; skipped
# tests are listed under "did not run" and counted as passed.
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$out" | tail -1)
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of .*/\1/p' "$out" | tail -1)
skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$out" | grep -c '(Skipped)' || true)
if [ -z "$total" ]; then
  total=0 failed=1  # ctest ended without its count: that is a failure too
fi
passed=$((total - failed - skipped))
# Short fuzz runs of the agent's Think and of fieldsim's readers of agent and
# monitor bytes, where clang with libFuzzer is installed (CI installs it), one
# run a target, each counted.
fuzz_passed=0 fuzz_failed=0 fuzz_note=""
if scripts/fuzz.sh --available; then
  for target in fuzz_think fuzz_commands fuzz_trainer; do
    if scripts/fuzz.sh "${QUORVANE_FUZZ_SECONDS:-30}" "$target"; then
      fuzz_passed=$((fuzz_passed + 1))
    else
      fuzz_failed=$((fuzz_failed + 1))
    fi
  done
else
  fuzz_note=", fuzz runs skipped (no clang with libFuzzer; scripts/setup.sh --tests installs it)"
fi
echo "tests: $((passed + fuzz_passed)) passed, $((failed + fuzz_failed)) failed, $skipped skipped" \
     "(ctest $passed of $total passed; fuzz runs $fuzz_passed of $((fuzz_passed + fuzz_failed)) passed$fuzz_note)"
[ "$ctest_status" -eq 0 ] && [ "$failed" -eq 0 ] && [ "$fuzz_failed" -eq 0 ]
