#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the server needs.
# Idempotent: packages already present are left alone. Run as root (or through sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache clang clang-format
  qtbase5-dev libqt5sql5-psql libqt5sql5-mysql
  libdcmtk-dev libopenjp2-7-dev librabbitmq-dev libminizip-dev libhttp-parser-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev
  # DICOM tools used as peers and to make test data
  dcmtk libopenjp2-tools
  # servers the tests start in temporary folders
  postgresql postgresql-contrib mariadb-server mariadb-client rabbitmq-server amqp-tools
  python3-aiosmtpd swaks libnet-ssleay-perl
  # test clients
  curl unzip python3-requests python3-pydicom python3-numpy python3-hl7
  # load generator of the HTTP benchmark
  wrk
  # misc
  procps psmisc iproute2 openssl
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Node.js runs the npm test peers; Debian's is taken only where none is installed.
if ! command -v npm >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The independent DICOM and DICOMweb clients the tests drive, from the npm registry at the versions
# of the lock file.
install_test_peers() {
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
