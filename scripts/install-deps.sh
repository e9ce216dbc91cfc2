#!/usr/bin/env bash
# Installs, on Debian 12, every package that the build, the tests and the
# program need. Only missing packages are installed; apt-get update runs only
# when something is missing. Safe to run again and again.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential g++ cmake ninja-build pkg-config git
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # fuzzing the parsers with libFuzzer (scripts/fuzz.sh)
  clang libclang-rt-14-dev
  # FFmpeg headers and run-time libraries (loaded with dlopen, never linked)
  libavutil-dev libavcodec-dev libavformat-dev libavfilter-dev
  libswscale-dev libswresample-dev libpostproc-dev libavdevice-dev
  # image, colour, compression and audio libraries
  zlib1g-dev libjpeg62-turbo-dev liblcms2-dev libmpg123-dev libzip-dev
  libicu-dev libasound2-dev libpng-dev libheif-dev libexiv2-dev
  # text shaping and fonts
  libharfbuzz-dev libfribidi-dev fonts-liberation2 fonts-droid-fallback
  # windowing stand-in (Xlib with MIT-SHM, XShape and XIM; RandR monitors,
  # Xcursor cursors, the screen-saver extension) and the display server tests
  # start; XTest gives the tests real input
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxss-dev
  libxtst-dev xvfb
  # the HTTP client (TLS through OpenSSL, peers verified); the openssl
  # command makes the tests' self-signed TLS server
  libcurl4-openssl-dev openssl
  # anchors that benchmarks compare against (never linked into the program)
  libyuv-dev libpixman-1-dev libspng-dev libturbojpeg0-dev
  libegl-mesa0 libgl1-mesa-dri libegl-dev libgles-dev
  # the blur benchmark's anchors
  libvips-dev libopencv-imgproc-dev
  # the dialog-start benchmark's anchor, a GTK question dialog
  zenity
  # the ffmpeg and ffprobe commands: tests check written files with ffprobe,
  # benchmarks time the command line
  ffmpeg
  # the desktop's opener of documents, folders and links (the program's Play,
  # Show in folder and links)
  xdg-utils
  # the desktop's file dialog program (kdialog is taken where a desktop has
  # it instead); the dialog tests press Escape in it on their own X server
  zenity
  # fonts
  libfontconfig-dev libfreetype-dev fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed, nothing to do"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
