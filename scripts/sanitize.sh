#!/usr/bin/env bash
# Builds a Debug tree with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-sanitize
# (or $TOBRIN_BUILD_DIR) and runs every test in it, LeakSanitizer on. Any report fails the test
# it came from. Arguments go to ctest (e.g. -R tobrin_browse_tests). Not part of the test
# command: the build and the run take several times as long as the normal ones.
set -euo pipefail
cd "$(dirname "$0")/.."
export TOBRIN_BUILD_DIR=${TOBRIN_BUILD_DIR:-build-sanitize}
sanitizers="-fsanitize=address,undefined -fno-omit-frame-pointer"
scripts/setup.sh
# -O1 keeps the tests' waits within their time limits; line tables are enough for the reports.
# The icon renderer runs during the build: leaks are looked for in the tests only.
ASAN_OPTIONS=detect_leaks=0 scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
  -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" -DTOBRIN_BUILD_BENCHMARKS=OFF -DTOBRIN_WARNINGS_AS_ERRORS=OFF
# Leaks inside the system's libraries (fonts, D-Bus, the web engine) are theirs, not ours.
# Qt WebEngine's own destructors free with a mismatched size inside the library; that check is
# off only for the suites that run the web engine (tests/CMakeLists.txt adds it to their
# environment), so that they can report what is ours and every other suite keeps it. The
# sanitizer's record of dynamic thread-local storage comes out corrupt with this system's C
# library once TLS is loaded at run time, and the leak check then crashes at exit; without that
# record the check still sees each thread's TLS through the C library's own pointers.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_init_order=1:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/sanitize-leaks.supp:print_suppressions=0}
exec dbus-run-session -- scripts/with-keyring.sh \
  ctest --test-dir "$TOBRIN_BUILD_DIR" --output-on-failure --parallel "${TOBRIN_TEST_JOBS:-4}" "$@"
