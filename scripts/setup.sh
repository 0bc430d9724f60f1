#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), builds, and then either prepares the program folder and
# starts the program ("run") or runs every test through ctest ("test").
set -euo pipefail

mode="${1:-run}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${EXAMICA_BUILD_DIR:-$here/build}"
home="${EXAMICA_HOME:-$here/run}"

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-5compat-dev qt6-svg-dev libgl-dev
  libqt6sql6-sqlite libsqlite3-dev libqt6sql6-psql libpq-dev postgresql
  libquazip1-qt6-dev zlib1g-dev libbz2-dev libdeflate-dev
  googletest libgtest-dev
  fonts-liberation fonts-dejavu-core fontconfig qt6-translations-l10n
  zip unzip p7zip-full python3
  libreoffice-writer-nogui
  desktop-file-utils appstream groff-base file dpkg-dev
  qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-alsa gstreamer1.0-pulseaudio
  fluid-soundfont-gm libuemf-dev libmp3lame-dev
  libxlsxwriter-dev qt6-charts-dev libqt6opengl6-dev libreoffice-calc-nogui sqlite3
  unrtf
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Run as root (or install these packages first): ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

jobs="$(nproc 2>/dev/null || echo 2)"
# ccache keeps the objects of earlier builds of any checkout on this machine (paths are taken relative to the
# checkout, so a fresh clone reuses them).
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache -DEXAMICA_TESTS="$([ "$mode" = test ] && echo ON || echo OFF)"
cmake --build "$build" -j "$jobs"

case "$mode" in
  test)
    cd "$build"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs"
    ;;
  run)
    # The program folder: the settings file when there is none, the protocol templates, the demo test.
    mkdir -p "$home"
    export EXAMICA_HOME="$home"
    [ -f "$home/exmc.ini" ] || "$build/src/examica-cli" init
    if [ -d "$here/data" ]; then
      for f in "$here"/data/prtr*.rtf; do
        [ -e "$f" ] && { [ -f "$home/$(basename "$f")" ] || cp "$f" "$home/"; }
      done
    fi
    if [ -x "$here/scripts/prepare_demo.sh" ]; then
      "$here/scripts/prepare_demo.sh" "$build" "$home"
    fi
    echo "Program folder: $home"
    exec "$build/src/examica" "${@:2}"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 64
    ;;
esac
