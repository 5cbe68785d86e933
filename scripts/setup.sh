#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need.
# Only missing packages are installed; needs root (or sudo).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libgl-dev
  # The notice tests run a session bus of their own (dbus-run-session).
  dbus
  # Qt's SVG plugins: the program's icon is data/quarvel.svg.
  libqt6svg6
  # Qt Charts: the Results window's Summary charts (its CMake package needs
  # Qt's OpenGL one).
  qt6-charts-dev libqt6opengl6-dev
  libcurl4-openssl-dev libsqlite3-dev sqlite3 libsodium-dev
  # OpenSSL: the TLS side of the tests' loopback server and its certificates.
  libssl-dev
  # The crawl's decoder of compressed bodies and the encoders of the crawl
  # tests' compressed pages; zlib also decodes gzip sitemaps, which the
  # crawl reads with expat.
  zlib1g-dev libbrotli-dev libzstd-dev libexpat1-dev
  unixodbc-dev libsqliteodbc odbc-postgresql
  # The conversion tests and benchmark start a PostgreSQL server of their own.
  postgresql-15
  # The tables on a PostgreSQL server (libpq).
  libpq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # The checks of scripts/test.sh: fuzzers (clang with libFuzzer), clang-tidy,
  # clang-format, and the window check on an X server without a screen.
  clang libclang-rt-14-dev clang-tidy clang-format
  xvfb xauth xdotool
  # The screenshots of scripts/shoot-results.sh: xwd, and netpbm to make PNGs.
  x11-apps netpbm
  # The crawl benchmarks and the kill campaign: nginx on loopback as their
  # proxy, wget as the other crawler (bench/crawl_common.sh). nginx is also
  # the HTTP/2 server of the crawl tests (tests/support/NginxServer.h).
  nginx wget
)
if [ "${QUARVEL_SETUP_EXTRA:-}" != "" ]; then
  read -r -a extra <<<"$QUARVEL_SETUP_EXTRA"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
