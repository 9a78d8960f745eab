#!/bin/sh
# Checks that every C++ file of the tree is laid out as .clang-format says;
# run by the tests. `scripts/check_format.sh --fix` rewrites the files instead.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
files=$(find x86 machine platform ui shell content data sound qvplay host tools tests bench \
  \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sort)
if [ "${1:-}" = "--fix" ]; then
  echo "$files" | xargs clang-format -i
  exit 0
fi
if ! echo "$files" | xargs clang-format --dry-run --Werror; then
  echo "check_format: the files above differ from .clang-format; scripts/check_format.sh --fix lays them out" >&2
  exit 1
fi
