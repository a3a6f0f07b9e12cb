#!/bin/bash
# Set up, build and run klv or its whole test suite on a Debian 12 machine, as root.
#   tools/dev.sh run [klv arguments]   install what is missing, build, run klv
#   tools/dev.sh test                  install what is missing, build, run every test
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  cmake g++ make clang libclang-rt-14-dev gettext pkg-config
  libcurl4-openssl-dev libssl-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev rapidjson-dev time
  python3-pytest python3-pyftpdlib python3-openssl python3-cryptography openssl ca-certificates
  curl strace locales acl
  # tools klv runs on the host
  tar gzip pciutils dmidecode kmod net-tools iproute2 util-linux procps
)
JOBS=$(nproc)

install_packages() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {  # build <folder> [cmake options...]
  local folder=$1; shift
  cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$folder" -j"$JOBS"
}

case "${1:-}" in
  run)
    shift
    install_packages
    build build
    exec ./build/klv "$@"
    ;;
  test)
    install_packages
    build build -DKLV_BENCH=ON
    ctest --test-dir build -j"$JOBS" --output-on-failure
    # The unit tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DKLV_SANITIZE=ON -DKLV_BLACKBOX=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan -j"$JOBS" --output-on-failure -L unit
    # Fuzz targets, each for a bounded time.
    if [ -x fuzz/run.sh ]; then
      CC=clang CXX=clang++ build build-fuzz -DKLV_FUZZ=ON -DKLV_TESTS=OFF
      fuzz/run.sh build-fuzz "${KLV_FUZZ_SECONDS:-60}"
    fi
    echo "all tests passed"
    ;;
  *)
    echo "usage: $0 run [klv arguments] | test" >&2
    exit 2
    ;;
esac
