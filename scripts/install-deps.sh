#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the magazine and the tests need.
set -euo pipefail
packages=(
  build-essential cmake pkg-config   # compiler and build
  clang                              # the second compiler every build type is tried with
  libsdl2-dev                        # window, keys and audio
  libncurses-dev                     # terminal front end
  libpng-dev                         # PNG screenshots
  libgtest-dev                       # unit and key-script tests
  console-setup-linux                # the VGA ROM fonts are taken from its console fonts
  xvfb xauth x11-apps imagemagick xdotool  # the real-window test
  tmux                               # the terminal test
  clang-format                       # the layout check of the tests (.clang-format)
  libopenmpt-dev openmpt123 xmp      # reference players for the module comparison and benchmark
  circuslinux-data freedroid-data gemdropx  # real-world MOD files for that comparison
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
