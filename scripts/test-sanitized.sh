#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into
# ./build-asan and runs every test there. Any sanitizer report fails the test
# it comes from, also when a program the test started (vellumark, tolvax, the
# fake merge program) makes it: those inherit the options below and die on it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The build runs the test programs too (to list their cases), so the options
# are in place before it starts.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1:exitcode=86:print_summary=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1
export QT_QPA_PLATFORM=offscreen

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_SANITIZE=ON "${launcher[@]}" >/dev/null
cmake --build build-asan -j"$(nproc)"
cd build-asan
ctest --output-on-failure -j"$(nproc)" "$@"
