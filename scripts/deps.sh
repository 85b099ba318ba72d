#!/usr/bin/env bash
# Installs the Debian packages that building and testing Brindle need, when any is missing.
# Nothing is fetched any other way than through apt-get.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang-14 libclang-rt-14-dev time
  libgtest-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth
  # the desktop program's smoke test: real mouse and key events under Xvfb
  xdotool
  libdsk4-dev
  # `brindle mount`: the FUSE library and fusermount3
  libfuse3-dev fuse3 pkg-config rsync
  # brindle catalog: the catalogue database, and zip and tar archives of images
  libsqlite3-dev libarchive-dev
  # bench/compare.sh: LibDsk's own dsktrans beside brindle convert
  libdsk-utils
  # `make deb`: building the package, checking it and its AppStream and desktop files
  build-essential dpkg-dev debhelper fakeroot lintian appstream desktop-file-utils bash-completion
  # .ci/run: the tree's format and the engine's bug-prone and performance checks
  clang-format clang-tidy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
