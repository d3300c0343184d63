#!/usr/bin/env bash
# Installs every Debian package KOVA needs to build, test, benchmark and demo.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev clang-format
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # Firebird 3: server, embedded engine, client, headers, utilities, API docs
  firebird3.0-server firebird3.0-utils firebird-dev libfbclient2 firebird3.0-doc
  # Qt 6 widgets, charts and print support
  qt6-base-dev qt6-base-dev-tools qt6-charts-dev qt6-l10n-tools libgl-dev libqt6opengl6-dev
  # Qt's own Japanese texts (standard buttons, file and print dialogs)
  qt6-translations-l10n
  # mail, TLS, spreadsheets, settings files
  libcurl4-openssl-dev libssl-dev libxlsxwriter-dev libsimpleini-dev
  # the service's metrics endpoint (HTTP)
  libmicrohttpd-dev
  # the service's readiness, status and watchdog under systemd (sd_notify)
  libsystemd-dev
  # Debian packages: dependencies of the programs, checks, and the service user
  dpkg-dev lintian adduser
  # test peers and display
  python3 python3-aiosmtpd python3-prometheus-client openssl fonts-noto-cjk xvfb xauth procps unzip
  # another program destroying the tool's window; saved workbooks and prints read back
  xdotool libxcb1-dev python3-openpyxl poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
