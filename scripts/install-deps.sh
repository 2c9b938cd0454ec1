#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the emulator and the benchmarks need.
# Idempotent: when everything is present it prints nothing and exits 0.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libssl-dev openssl            # MD5, HMAC-SHA1, RSA, Base64; the development key pair
  libcurl4-openssl-dev          # HTTP session
  nlohmann-json3-dev            # JSON values
  libplist-dev                  # Info.plist and provisioning profiles
  libcairo2-dev libpango1.0-dev # pictures of pages (shapes, images, PNG; text layout)
  fonts-wqy-zenhei              # a font with Chinese characters for those pictures
  libcpp-httplib-dev            # loopback servers in tests and the emulator
  libjpeg-dev                   # shared images handed on as JPEG (share module)
  libgtest-dev libgmock-dev     # tests
  libbenchmark-dev              # benchmarks
  python3                       # bench script
  clang libclang-rt-dev         # fuzz programs (libFuzzer and the sanitizer runtimes)
  chromium-headless-shell       # the real web engine behind the web view in tests and the demo
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
