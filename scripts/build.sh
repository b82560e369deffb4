#!/usr/bin/env bash
# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
# Usage: qm_build BUILD_DIR [extra cmake arguments...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

qm_build() {
  local dir="$1"
  shift
  cmake -S "$QM_ROOT" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}
