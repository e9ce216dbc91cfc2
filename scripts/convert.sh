#!/usr/bin/env bash
# Converts one video file to H.264 + AAC in an MP4 (or MKV, by the output's
# extension) the way the program converts: reeltune-task writes a conversion
# task with the shipped preset (the clip on one slide), and the task list,
# started without a window, renders it frame by frame, encodes it and ends.
# The programs are built (Release, in BUILD_DIR, default build-release/) on
# first use.
#
# usage: scripts/convert.sh <video> <output> [<width> <height> [<crf>]]
#   width, height: the output's frame size (default: the clip's shown size)
#   crf:           x264's quality, 0 (lossless) to 51 (default 23)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$here/build-release}"

fail() { echo "convert: $*" >&2; exit 2; }
[ $# -eq 2 ] || [ $# -eq 4 ] || [ $# -eq 5 ] || fail "usage: $0 <video> <output> [<width> <height> [<crf>]]"
video="$1"
output="$2"
crf="${5:-23}"
# The project file and the encoder's parameter string are line- and
# "|"-separated: names holding either cannot be passed through them.
for name in "$video" "$output"; do
  case "$name" in
    *'|'* | *$'\n'* | *$'\r'*) fail "file names with '|' or line breaks are not supported: $name" ;;
  esac
done
[ -f "$video" ] || fail "no such video file: $video"
case "$crf" in '' | *[!0-9]*) fail "crf must be a number from 0 to 51: $crf" ;; esac
[ "$crf" -le 51 ] || fail "crf must be a number from 0 to 51: $crf"
outdir="$(dirname -- "$output")"
[ -d "$outdir" ] || fail "the output's folder does not exist: $outdir"

video="$(cd "$(dirname -- "$video")" && pwd)/$(basename -- "$video")"
output="$(cd "$outdir" && pwd)/$(basename -- "$output")"

if [ $# -ge 4 ]; then
  width="$3"
  height="$4"
  for n in "$width" "$height"; do
    case "$n" in '' | *[!0-9]*) fail "width and height must be whole numbers: $width x $height" ;; esac
    [ "$n" -ge 16 ] && [ "$n" -le 8192 ] || fail "width and height must lie between 16 and 8192: $width x $height"
  done
fi

if [ ! -x "$BUILD_DIR/app/reeltune" ] || [ ! -x "$BUILD_DIR/app/reeltune-task" ]; then
  echo "convert: building the program in $BUILD_DIR (once)" >&2
  bash "$here/scripts/install-deps.sh"
  # A folder that is already configured (a test build, say) keeps its own
  # settings: only the two programs are built in it.
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELTUNE_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD_DIR" --target reeltune reeltune-task -j "$(nproc)"
fi

# The task list's road: the task is written as the converter writes it, then
# a task list without a window runs it and ends. Both use a data folder of
# their own, so that a task list the user has open never meets this task;
# only the output stays.
data="$(mktemp -d "${TMPDIR:-/tmp}/reeltune-data.XXXXXX")"
trap 'rm -rf -- "$data"' EXIT
size=()
[ $# -ge 4 ] && size=("$width" "$height")
# reeltune-task checks that the clip reads and has a video stream (it reads
# the clip's parameters for the task anyway; a probe here would open it a
# second time): exit 4 gives the reason, any other failure its own text.
# The clip's size, turn and rate are the preset's business ("Auto" takes the
# shown picture's size).
task_status=0
task_err="$(XDG_CONFIG_HOME="$data" REELTUNE_DISPLAY=headless "$BUILD_DIR/app/reeltune-task" "$video" "$output" "$crf" \
  "${size[@]}" 2>&1 >/dev/null)" || task_status=$?
if [ "$task_status" -eq 4 ]; then
  # Its own last line of reason (a sanitizer build may add its report below).
  reason="$(printf '%s\n' "$task_err" | grep '^reeltune-task: ' | tail -n 1 || true)"
  [ -n "$reason" ] || reason="${task_err##*$'\n'}"
  fail "${reason#reeltune-task: }"
elif [ "$task_status" -ne 0 ]; then
  [ -z "$task_err" ] || printf '%s\n' "$task_err" >&2
  fail "the conversion task cannot be written"
fi
exec_status=0
XDG_CONFIG_HOME="$data" REELTUNE_DISPLAY=headless "$BUILD_DIR/app/reeltune" -TaskListMode || exec_status=$?
[ "$exec_status" -ne 0 ] || [ -f "$output" ] || { echo "convert: no output was written: $output" >&2; exec_status=1; }
exit "$exec_status"
