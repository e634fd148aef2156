#!/usr/bin/env bash
# Installs everything the build and the tests need, from Debian and npm only. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl zlib1g-dev libbrotli-dev
  libboost-dev libasio-dev nlohmann-json3-dev rapidjson-dev
  libgstreamer-plugins-base1.0-dev
  chromium
  libcpp-httplib-dev
  libsrtp2-dev libwebsocketpp-dev dpkg-dev patch
  ffmpeg sox tshark lld
  libopus-dev libopenh264-dev libvpx-dev libavcodec-dev libavutil-dev libswscale-dev libyuv-dev
  libwebrtc-audio-processing-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libpng-dev
  curl coreutils
  nftables iproute2
  libisal-dev
)
# Node 20 comes with the machine (with its Node-API headers); Debian's own Node and its headers are the
# fallback on one without it. The module builds against the headers beside the node on PATH, so a node that
# came without them (Debian's nodejs) gets Debian's headers.
if ! command -v node >/dev/null 2>&1; then
  APT_PACKAGES+=(nodejs npm libnode-dev)
elif [ ! -f "$(node -p "require('path').resolve(process.execPath, '..', '..', 'include', 'node', 'node_api.h')")" ]; then
  APT_PACKAGES+=(libnode-dev)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  # One index refresh per machine is enough; later runs only install what is missing.
  stamp=/var/lib/apt/periodic/brisvel-apt-updated
  if [ ! -f "$stamp" ]; then $SUDO apt-get update -q && $SUDO mkdir -p "$(dirname "$stamp")" && $SUDO touch "$stamp"; fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || { $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"; }
fi

# usrsctp with the project's retransmission tuning, from Debian's source package.
bash scripts/build-usrsctp.sh

# Node test peers: exact versions from the committed lock file.
if [ -f test/peers/package-lock.json ]; then
  if [ ! -d test/peers/node_modules ] || [ test/peers/package-lock.json -nt test/peers/node_modules/.package-lock.json ]; then
    (cd test/peers && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
