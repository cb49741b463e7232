#!/usr/bin/env bash
# One-step set-up on a fresh Debian machine.
#   scripts/run.sh demo       install missing packages, build, run the demo
#   scripts/run.sh test       install missing packages, build, run all tests
#   scripts/run.sh sanitize   the tests again, built with ASan + UBSan
#   scripts/run.sh tsan       the tests again, built with ThreadSanitizer; a race
#                             reported by any process of the tests fails the run
#   scripts/run.sh clang      the whole tree with clang (lock rules checked,
#                             warnings are errors), then its tests
#   scripts/run.sh lint       every tracked .cpp/.h formatted by .clang-format, and
#                             clang-tidy (.clang-tidy) clean over the library
#   scripts/run.sh fuzz [S]   build the fuzz targets with clang and run each S seconds
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
packages=(cmake make g++ python3 liblog4cxx-dev nlohmann-json3-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev pkgconf
          clang-tidy clang-format git lld)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "Missing packages. Run as root first:"
    echo "  apt-get install -y ${missing[*]}"
    exit 1
  fi
}

jobs=$(nproc)

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

case "$mode" in
  demo)
    install_missing
    build build
    build/bin/kelvo_demo
    ;;
  test)
    install_missing
    build build
    ctest --test-dir build --output-on-failure -j"$jobs" --timeout 300
    ;;
  sanitize)
    install_missing
    build build-asan -DKELVO_SANITIZE=ON -DKELVO_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j"$jobs" --timeout 600
    ;;
  tsan)
    install_missing
    build build-tsan -DKELVO_TSAN=ON -DKELVO_BENCH=OFF
    # Every process the tests start (hosts, peers) writes its reports to a
    # file of its own: a race in a child fails the run too.
    reports=$PWD/build-tsan/tsan-reports
    rm -rf "$reports" && mkdir -p "$reports"
    # A race makes its test fail with no output of its own (the report went
    # to the file): the reports are shown whatever ctest answers.
    status=0
    # atexit_sleep_ms=0: no second's grace at exit for threads still
    # running; a process has to join its threads before it ends.
    TSAN_OPTIONS="second_deadlock_stack=1:atexit_sleep_ms=0:log_path=$reports/report" \
      ctest --test-dir build-tsan --output-on-failure -j"$jobs" --timeout 900 || status=$?
    if compgen -G "$reports/report*" >/dev/null; then
      cat "$reports"/report*
      echo "ThreadSanitizer reported the races above"
      exit 1
    fi
    exit "$status"
    ;;
  clang)
    install_missing
    build build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKELVO_WERROR=ON
    ctest --test-dir build-clang --output-on-failure -j"$jobs" --timeout 300
    ;;
  lint)
    install_missing
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
    # clang-tidy reads the compile commands of a clang configuration and the
    # headers the build generates (the protocol's, the wire codes).
    cmake -S . -B build-lint -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKELVO_TESTS=OFF -DKELVO_BENCH=OFF >/dev/null
    cmake --build build-lint -j"$jobs" --target protocol kelvo_version
    run-clang-tidy -p build-lint -quiet -j "$jobs" "$PWD/tavi4cxx/src/.*\.cpp\$"
    ;;
  fuzz)
    install_missing
    secs=${2:-60}
    build build-fuzz -DKELVO_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    for f in build-fuzz/bin/fuzz_*; do
      name=$(basename "$f")
      corpus=build-fuzz/corpus/$name
      mkdir -p "$corpus"
      [ -d "build/fuzz-corpus/$name" ] && cp -n build/fuzz-corpus/"$name"/* "$corpus"/ 2>/dev/null || true
      "$f" -max_total_time="$secs" -print_final_stats=1 "$corpus"
    done
    ;;
  *)
    echo "usage: $0 demo|test|sanitize|tsan|clang|lint|fuzz [seconds]" >&2
    exit 2
    ;;
esac
