#!/bin/sh
# Builds the playback library's tests under ThreadSanitizer (build-tsan) and
# AddressSanitizer + UndefinedBehaviorSanitizer (build-asan), and runs them.
# Usage: scripts/sanitize.sh [tsan|asan]...   (both when none is named)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}

run() {
  kind=$1 flags=$2
  dir="$root/build-$kind"
  echo "== $kind: configuring $dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=ON -DSTATIC_CXX_RUNTIME=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
  echo "== $kind: building"
  cmake --build "$dir" --target library_tests -j"$jobs" >/dev/null
  echo "== $kind: running"
  start=$(date +%s)
  "$dir/bin/library_tests" --gtest_brief=1
  echo "== $kind: passed in $(($(date +%s) - start)) s"
}

kinds=${*:-tsan asan}
for kind in $kinds; do
  case $kind in
    tsan)
      TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        run tsan "-fsanitize=thread -O1 -g -fno-omit-frame-pointer" ;;
    asan)
      ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
      LSAN_OPTIONS="suppressions=$root/tests/library/lsan.supp:use_tls=0" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
        run asan "-fsanitize=address,undefined -fno-sanitize-recover=undefined -O1 -g -fno-omit-frame-pointer" ;;
    *) echo "unknown sanitizer: $kind (tsan or asan)" >&2; exit 2 ;;
  esac
done
