#!/usr/bin/env bash
# Fails when a tracked C or C++ file is not as .clang-format wants it, and
# names each one. Usage: scripts/check-format.sh   (clang-format -i FILE mends)
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are not formatted (clang-format -i FILE)" >&2
  exit 1
fi
