#!/usr/bin/env bash
# Installs the Debian packages that building and running the server need; with "tests" also those
# the tests need and the npm test peers. Idempotent: packages already present are left alone. Run as
# root (or through sudo).
#   scripts/setup.sh         build and the local run (run-local.sh): no npm registry needed
#   scripts/setup.sh tests   besides, the test servers, clients and npm peers (run-tests.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

WITH_TESTS=0
case "${1:-}" in
  "") ;;
  tests) WITH_TESTS=1 ;;
  *) echo "usage: scripts/setup.sh [tests]" >&2; exit 2 ;;
esac

PACKAGES=(
  # build (the tree builds its tests and benchmarks too)
  build-essential cmake ninja-build pkg-config ccache
  qtbase5-dev libqt5sql5-psql libqt5sql5-mysql
  libdcmtk-dev libopenjp2-7-dev librabbitmq-dev libminizip-dev libhttp-parser-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  # the local run's database, and the DICOM tools and curl of the commands it prints
  postgresql postgresql-contrib dcmtk curl
  # misc
  procps psmisc iproute2 openssl
)
TEST_PACKAGES=(
  # the fuzz and sanitizer builds, the format check
  clang clang-format
  # DICOM tools used as peers and to make test data
  libopenjp2-tools
  # servers the tests start in temporary folders
  mariadb-server mariadb-client rabbitmq-server amqp-tools
  python3-aiosmtpd swaks libnet-ssleay-perl
  # test clients
  unzip python3-requests python3-pydicom python3-numpy python3-hl7
  # load generator of the HTTP benchmark
  wrk
)
if [ "$WITH_TESTS" = 1 ]; then
  PACKAGES+=("${TEST_PACKAGES[@]}")
  # Node.js runs the npm test peers; Debian's is taken only where none is installed.
  if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The independent DICOM and DICOMweb clients the tests drive, from the npm registry at the versions
# of the lock file.
install_test_peers() {
  [ "$WITH_TESTS" = 1 ] || return 0
  local peers=tests/peers
  if [ -d "$peers/node_modules" ] && [ "$peers/node_modules/.package-lock.json" -nt "$peers/package-lock.json" ]; then return; fi
  echo "setup: installing the npm test peers"
  (cd "$peers" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  install_test_peers
  exit 0
fi

# Keep apt from starting the database and broker services on their default ports.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
fi

echo "setup: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
install_test_peers
