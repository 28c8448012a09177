#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Talvoro needs.
# Idempotent: does nothing when all of them are already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libboost-url1.81-dev libssl-dev openssl
  nlohmann-json3-dev libyaml-cpp-dev libsqlite3-dev sqlite3
  libopus-dev libogg-dev libsndfile1-dev libspdlog-dev libfmt-dev libbrotli-dev libsodium-dev zlib1g-dev
  libarchive-dev libpng-dev
  unicode-data libicu-dev portaudio19-dev libasound2-dev libjack-jackd2-dev
  espeak-ng sox opus-tools
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
