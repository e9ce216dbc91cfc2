#!/usr/bin/env bash
# Takes the pictures of the program's windows that the README shows: a
# private X server (Xvfb) is started, the program opens its windows over
# sample data of a private data folder, and each window is saved as a PNG
# under docs/screenshots/. Nothing of the user's own data is read or changed.
# The programs are built (Release, in BUILD_DIR, default build-release/) on
# first use.
#
# usage: scripts/screenshots.sh
#   docs/screenshots/tasklist.png  the task-list window: a failed, a waiting
#                                  and a finished task, the finished one shown
#   docs/screenshots/converter.png the converter window with two clips
#                                  (made here with ffmpeg), the first shown
#   docs/screenshots/encoder-options.png
#                                  the encoder options dialog that Convert
#                                  opens over those clips
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$here/build-release}"
out="$here/docs/screenshots"

fail() { echo "screenshots: $*" >&2; exit 2; }
if [ ! -x "$BUILD_DIR/app/reeltune" ] || [ ! -x "$BUILD_DIR/app/reeltune-grab" ]; then
  echo "screenshots: building the program in $BUILD_DIR (once)" >&2
  bash "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELTUNE_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target reeltune reeltune-grab -j "$(nproc)"
fi
command -v Xvfb >/dev/null || fail "Xvfb is missing (install the xvfb package: scripts/install-deps.sh)"
command -v ffmpeg >/dev/null || fail "ffmpeg is missing (install the ffmpeg package: scripts/install-deps.sh)"
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/reeltune-shots.XXXXXX")"
xvfb=""
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null || true
  rm -rf -- "$work"
}
trap cleanup EXIT

# The server picks a free display number and writes it to the pipe.
Xvfb -displayfd 3 -screen 0 1600x1100x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# Sample tasks as the converter leaves them: the program was paused when it
# last ran, so the waiting task stays waiting and the picture holds still.
data="$work/config/Reeltune"
task() {
  mkdir -p "$data/TaksList/$1"
  printf '%b' "$2" >"$data/TaksList/$1/TaskData"
  touch -d "@$3" "$data/TaksList/$1/TaskData"
}
failed='{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A01}'
waiting='{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A02}'
finished='{6F1C2A10-3B4D-4E5F-8A9B-0C1D2E3F4A03}'
task "$failed" 'PresetMode=1\nitem1=/videos/Broken upload.mp4\n[file1]\nState=2\ntime=8000\n' 1700000001
task "$waiting" 'PresetMode=1\nitem1=/videos/Birthday party.mp4\nitem2=/videos/Garden.mp4\nitem3=/videos/Cake.mp4\n[file1]\ntime=60000\n[file2]\ntime=30000\n[file3]\ntime=20000\n' 1700000002
task "$finished" "PresetMode=1\nTimeElapsed=74512\nFPS=96.54\nitem1=/videos/Holiday at the sea.mp4\noutput1=/videos/Converted/Holiday at the sea.mp4\n[file1]\nState=1\ntime=288000\n" 1700000003
printf '[Main]\nPaused=1\nShowTasks=1\nActiveTask=%s\n[TaskList]\nitem1=%s\nitem2=%s\nitem3=%s\n' \
  "$finished" "$failed" "$waiting" "$finished" >"$data/TaskSettings.ini"

HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work" \
  "$BUILD_DIR/app/reeltune" -TaskListMode >"$work/program.log" 2>&1 &
program=$!
"$BUILD_DIR/app/reeltune-grab" "Reeltune: Task list" "$out/tasklist.png" 60 2000 ||
  fail "the task-list window did not show: $(cat "$work/program.log")"
echo "screenshots: wrote $out/tasklist.png"
kill "$program" 2>/dev/null && wait "$program" 2>/dev/null || true
program=""

# Two short clips of ffmpeg's test pictures, with sound, in a folder of
# their own; the converter window lists them as a user's own videos would.
clips="$work/Videos"
mkdir -p "$clips"
clip() {
  ffmpeg -loglevel error -nostdin -f lavfi -i "$2" -f lavfi -i "sine=frequency=$3:sample_rate=48000" -t 4 \
    -c:v libx264 -pix_fmt yuv420p -c:a aac "$clips/$1" ||
    fail "ffmpeg could not make $1"
}
clip "Garden.mp4" "testsrc2=size=1280x720:rate=25" 440
clip "Birthday party.mp4" "smptehdbars=size=1920x1080:rate=30" 660

HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" TMPDIR="$work" REELTUNE_DPI=96 \
  "$BUILD_DIR/app/reeltune" "$clips/Garden.mp4" "$clips/Birthday party.mp4" >"$work/program.log" 2>&1 &
program=$!
# The settle time lets the media worker answer: the status bar then shows
# the first clip's resolution, duration and frame rate.
"$BUILD_DIR/app/reeltune-grab" "Reeltune" "$out/converter.png" 60 4000 ||
  fail "the converter window did not show: $(cat "$work/program.log")"
echo "screenshots: wrote $out/converter.png"

# Convert (the tool bar's second button, at the window's bottom left)
# opens the dialog; the picture gives the window's height.
read -r _ height < <(python3 - "$out/converter.png" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    f.read(16)
    print(*struct.unpack(">II", f.read(8)))
PY
)
"$BUILD_DIR/app/reeltune-grab" -click "Reeltune" 160 "$((height - 46))" 10 ||
  fail "could not click Convert"
"$BUILD_DIR/app/reeltune-grab" "Video options" "$out/encoder-options.png" 60 2000 ||
  fail "the encoder options dialog did not show: $(cat "$work/program.log")"
echo "screenshots: wrote $out/encoder-options.png"
