#!/usr/bin/env bash
# Installs what Velmora needs to build, run and test on Debian 12. Quiet when all is there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format-14 clang-tidy-14
  clang libclang-rt-14-dev libbpf-dev bpftool
  qt6-base-dev qt6-base-dev-tools libqt6test6 qt6-qpa-plugins
  libgtest-dev libgmock-dev libbenchmark-dev
  libnftnl-dev libmnl-dev nettle-dev libmicrohttpd-dev nlohmann-json3-dev
  libnats-dev nats-server openssl
  iproute2 libcap2-bin procps nftables strace systemd prometheus
  xvfb dbus-daemon dbus-bin openbox trayer lxqt-panel dunst xdotool x11-utils imagemagick xdg-utils
  fonts-dejavu-core fonts-liberation2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
