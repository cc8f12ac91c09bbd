#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the program need, make
# among them: it needs only bash, dpkg, apt and (when not run as root) sudo.
# Idempotent: only missing packages are installed, and the package lists are
# refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  make build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  # a compiler cache: a build in a clean clone reuses the objects of earlier builds (CMakeLists.txt)
  ccache
  # media engine: headers at build time, libraries loaded at run time
  libavcodec-dev libavformat-dev libavfilter-dev libavdevice-dev
  libswscale-dev libswresample-dev libavutil-dev libmfx1
  # compression, text; the program loads the Unicode library (libicu72) by name at its first use
  zlib1g-dev libbz2-dev libicu-dev libicu72 libfmt-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # graphics and pictures; faces: DejaVu for unknown names, Liberation for the faces window definitions name,
  # WenQuanYi Micro Hei for text in scripts those lack (the tests draw CJK file names through it);
  # fontconfig (libfontconfig1), libjpeg (libjpeg62-turbo) and libtiff (libtiff6) are loaded by name at their first use
  libfreetype-dev libbrotli-dev libfontconfig1-dev libfontconfig1 fonts-dejavu-core fonts-liberation2 fonts-wqy-microhei
  # shaping and ordering text in right-to-left and complex scripts, loaded by name at the first such text
  libharfbuzz-dev libharfbuzz0b libfribidi-dev libfribidi0
  libpng-dev libjpeg62-turbo-dev libjpeg62-turbo libgif-dev libtiff-dev libtiff6
  # display backend (Xlib with the shape and shared-memory extensions), display tests, opening files
  libx11-dev libxext-dev libxtst-dev xvfb xauth xdg-utils
  # a small window manager: the display tests show the program's windows with one too
  evilwm
  # database engine's differential tests and benchmarks only (never linked into the program)
  libsqlite3-dev
  # the locale sources a test builds a German locale from
  locales
  # the check that no call-out's answer is cast away while its caller goes on (scripts/check-callouts.py)
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    {
      echo "install-deps: missing packages: ${missing[*]}"
      echo "install-deps: installing them needs root, and sudo is not installed. As root, run"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      echo "(or: bash scripts/install-deps.sh), then run this again."
    } >&2
    exit 1
  fi
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
