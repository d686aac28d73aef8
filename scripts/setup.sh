#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing;
# with --tests also those the tests need (chromium, and node for Playwright;
# clang and libFuzzer for the fuzz runs; sshd, Slurm and munge for the batch
# runner's tests).
# QUORVANE_APT_UPDATE=1 refreshes the package lists even when nothing is
# missing (CI on a new machine).
set -euo pipefail
packages=(g++ cmake make python3 libboost-dev libode-dev zlib1g-dev nlohmann-json3-dev libcli11-dev
          libgtest-dev libgmock-dev libbenchmark-dev libeigen3-dev iproute2 util-linux
          parallel python3-scipy python3-matplotlib
          pybind11-dev python3-dev python3-numpy python3-cmaes)
if [ "${1:-}" = "--tests" ]; then
  packages+=(chromium)
  # Any node of 18 or later will do, Debian's or another one already installed.
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
  # clang and its libFuzzer runtime for the fuzz runs (scripts/fuzz.sh).
  clang_major=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\)$/\1/p' | head -1)
  packages+=(clang "libclang-rt-${clang_major:-14}-dev")
  # Real engines for the batch runner's tests: an sshd and a one-node Slurm cluster.
  packages+=(openssh-server openssh-client slurm-wlm munge)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
if [ "${QUORVANE_APT_UPDATE:-0}" = 1 ] || [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update -q
fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
