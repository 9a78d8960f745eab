#!/usr/bin/env bash
# A user's or a packager's build: every build type with GCC and with Clang
# must compile and link, as a user builds it: with the default settings, so
# warnings stay warnings (GCC 12 at -O3 reports overlaps and frees in the
# standard library's inlined code that cannot happen). The test command's
# own builds are the ones that make warnings errors. A user builds the two
# programs (and the tools and data they need); the tests are built by the
# test command's own builds, twice.
# Usage: build_types_test.sh SOURCE_DIR [WORK_DIR]
set -uo pipefail

source=${1:?usage: build_types_test.sh SOURCE_DIR [WORK_DIR]}
source=$(cd "$source" && pwd)
work=${2:-$source/build-types}
jobs=${QV_JOBS:-$(nproc)}

failures=0
for compiler in gcc clang; do
  case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
  esac
  if ! command -v "$cxx" >/dev/null; then
    echo "FAIL: $cxx is not installed"
    failures=$((failures + 1))
    continue
  fi
  for type in Release RelWithDebInfo Debug; do
    dir=$work/$compiler-$type
    log=$dir.log
    mkdir -p "$work"
    if CC=$cc CXX=$cxx cmake -S "$source" -B "$dir" -DCMAKE_BUILD_TYPE=$type >"$log" 2>&1 &&
      cmake --build "$dir" -j"$jobs" --target quiverlight qvplay >>"$log" 2>&1; then
      echo "ok: $compiler $type"
    else
      echo "FAIL: $compiler $type (see $log)"
      grep -E 'error|warning:' "$log" | head -5
      failures=$((failures + 1))
    fi
  done
done
[ "$failures" -eq 0 ] || { echo "$failures build(s) failed"; exit 1; }
echo "every build type builds with both compilers"
