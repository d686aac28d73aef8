#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang) in build-fuzz/ and runs each for
# SECONDS (default 30): fuzz_think (the agent's Think over a sequence of
# perceptions), fuzz_commands (fieldsim's frame reader and command reader) and
# fuzz_trainer (the monitor port's frame reader and trainer command reader).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --available     status 0 when clang can build them here
# New inputs go to build-fuzz/corpus/TARGET, crashes to build-fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

available() {
  command -v clang++ >/dev/null 2>&1 || return 1
  local dir
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' >"$dir/t.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer,address,undefined "$dir/t.cpp" -o "$dir/t" >/dev/null 2>&1 || ok=1
  rm -rf "$dir"
  return $ok
}

if [ "${1:-}" = "--available" ]; then
  available
  exit
fi
if ! available; then
  echo "fuzz.sh: clang++ with libFuzzer is missing (Debian: apt-get install clang libclang-rt-14-dev)" >&2
  exit 2
fi
seconds=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_think fuzz_commands fuzz_trainer)

CXX=clang++ cmake -S fuzz -B build-fuzz >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"
mkdir -p build-fuzz/artifacts
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "build-fuzz/corpus/$name"
  # The agent prints to standard output; libFuzzer's own lines go to standard error.
  extra=()
  [ "$name" = think ] && extra=(-close_fd_mask=1 -max_len=16384)
  [ "$name" = commands ] && extra=(-max_len=4096)
  [ "$name" = trainer ] && extra=(-max_len=4096)
  echo "fuzz.sh: $t for ${seconds} s"
  # One input takes milliseconds; one that runs for a minute is a hang, and is
  # reported as a fault instead of holding the run for libFuzzer's 20 minutes.
  if ! "build-fuzz/$t" -max_total_time="$seconds" -timeout=60 -print_final_stats=1 -dict="fuzz/$name.dict" \
      -artifact_prefix="build-fuzz/artifacts/$name-" "${extra[@]}" \
      "build-fuzz/corpus/$name" "fuzz/corpus/$name" 2>"build-fuzz/$name.log"; then
    echo "fuzz.sh: $t found a fault; its input is in build-fuzz/artifacts/, the report:" >&2
    grep -v '^#' "build-fuzz/$name.log" | tail -40 >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "build-fuzz/$name.log" | tr '\n' ' '
    echo
  fi
done
exit $status
