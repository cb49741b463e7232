#!/usr/bin/env bash
# The SDK as an application meets it.
#   package_test.sh installed  BUILD SOURCE WORK VERSION CXX [FLAGS]
#     installs BUILD into WORK/prefix; builds the consumer against it with
#     find_package and with pkg-config and runs both on the installed bundled
#     engine; checks the installed host's --help, --version and its refusal of
#     an open listen without a token; runs the installed demo.
#   package_test.sh subproject SOURCE WORK CXX
#     builds the consumer with the source tree added by add_subdirectory
#     (only what the consumer needs) and runs it.
# Everything installed runs with none of the variables that would point the
# SDK or the loader somewhere (KELVO_SDK_HOME, LD_LIBRARY_PATH), from a
# folder that holds no host.
set -euo pipefail

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
clean_env() { env -u KELVO_SDK_HOME -u LD_LIBRARY_PATH "$@"; }
jobs=$(nproc)

mode=$1
shift
case "$mode" in
installed)
  build=$1 source=$2 work=$3 version=$4 cxx=$5 flags=${6:-}
  rm -rf "$work"
  mkdir -p "$work/run"
  prefix=$work/prefix
  sdk=$prefix/sdk-home/cpp
  project=$source/tests/package/consumer/tiny.json
  cmake --install "$build" --prefix "$prefix" >/dev/null

  # The consumer found with find_package, warnings as errors.
  cmake -S "$source/tests/package/consumer" -B "$work/find-package" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_PREFIX_PATH="$sdk" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  cmake --build "$work/find-package" >/dev/null
  out=$(cd "$work/run" && clean_env "$work/find-package/consumer" "$project") || fail "find_package consumer: $out"
  echo "$out"
  grep -qx "Answer before 21" <<<"$out" && grep -qx "Answer after 42" <<<"$out" ||
    fail "find_package consumer did not see the host's answers"

  # The same program through pkg-config.
  export PKG_CONFIG_PATH=$sdk/lib/pkgconfig
  [ "$(pkg-config --modversion kelvosdk)" = "$version" ] || fail "pkg-config version $(pkg-config --modversion kelvosdk)"
  engine_home=$(pkg-config --variable=enginehome kelvosdk)
  mkdir -p "$work/pkg-config"
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror $flags $(pkg-config --cflags kelvosdk) \
    -DKELVO_ENGINE_HOME="\"$engine_home\"" "$source/tests/package/consumer/consumer.cpp" \
    -o "$work/pkg-config/consumer" $(pkg-config --libs kelvosdk) \
    -Wl,-rpath,"$(pkg-config --variable=libdir kelvosdk)"
  out=$(cd "$work/run" && clean_env "$work/pkg-config/consumer" "$project") || fail "pkg-config consumer: $out"
  grep -qx "Answer after 42" <<<"$out" || fail "pkg-config consumer: $out"

  # The installed host.
  host=$sdk/bin/kelvosdk_kvhost
  out=$(clean_env "$host" --help) || fail "--help exits with $?"
  grep -q -- "--token-file" <<<"$out" || fail "--help says nothing of --token-file"
  out=$(clean_env "$host" --version) || fail "--version exits with $?"
  [ "$out" = "kelvosdk_kvhost $version linux x64" ] || fail "--version printed '$out'"
  set +e
  out=$(clean_env "$host" --service --listen tcp://0.0.0.0:0 2>&1)
  rc=$?
  set -e
  [ $rc -eq 2 ] || fail "an open listen without a token exited with $rc: $out"
  grep -q "give --token-file" <<<"$out" || fail "the refusal does not ask for a token: $out"
  # With a token the same address is served.
  echo "secret-token" >"$work/token"
  # Started directly (not through clean_env), so that $! is the host itself and the kill below reaches it.
  env -u KELVO_SDK_HOME -u LD_LIBRARY_PATH "$host" --service --listen tcp://0.0.0.0:0 --token-file "$work/token" \
    >"$work/listen.out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    grep -q "^listening on " "$work/listen.out" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  listened=$(cat "$work/listen.out")
  kill $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  grep -q "^listening on tcp://" <<<"$listened" || fail "with a token the host did not listen: $listened"

  # The installed demo.
  out=$(cd "$work/run" && clean_env "$prefix/examples/kelvo_demo" 2>&1) || fail "installed demo: $out"
  grep -qx "done" <<<"$out" || fail "installed demo: $out"
  echo "installed SDK: both consumers, the host and the demo work"
  ;;
subproject)
  source=$1 work=$2 cxx=$3
  rm -rf "$work"
  # The consumer needs the SDK library only; unoptimised, it builds fast.
  cmake -S "$source/tests/package/consumer" -B "$work" -DKELVOSDK_SOURCE_DIR="$source" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 >/dev/null
  cmake --build "$work" --target consumer -j"$jobs" >/dev/null
  out=$(clean_env "$work/consumer") || fail "subproject consumer: $out"
  echo "$out"
  grep -q "^configuration made" <<<"$out" || fail "subproject consumer: $out"
  ;;
*)
  fail "usage: $0 installed|subproject ..."
  ;;
esac
