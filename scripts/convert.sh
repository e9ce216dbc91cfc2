#!/usr/bin/env bash
# Converts one video file to H.264 + AAC in an MP4 (or MKV, by the output's
# extension): a task folder with a one-slide project holding the clip is
# written, and the program's encoder role renders it frame by frame and
# encodes it. The program is built (Release, in BUILD_DIR, default
# build-release/) on first use.
#
# usage: scripts/convert.sh <video> <output> [<width> <height> [<crf>]]
#   width, height: the output's frame size (default: the clip's)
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

command -v ffprobe >/dev/null || fail "ffprobe is missing (install the ffmpeg package: scripts/install-deps.sh)"
video="$(cd "$(dirname -- "$video")" && pwd)/$(basename -- "$video")"
output="$(cd "$outdir" && pwd)/$(basename -- "$output")"

# The clip's size, frame rate and length.
probe="$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate \
  -show_entries stream_side_data=rotation -show_entries format=duration -of default=noprint_wrappers=1 \
  -- "$video")" || fail "ffprobe cannot read the video: $video"
value() { printf '%s\n' "$probe" | sed -n "s/^$1=//p" | head -n 1; }
srcw="$(value width)"
srch="$(value height)"
rate="$(value r_frame_rate)"
seconds="$(value duration)"
case "$srcw$srch" in '' | *[!0-9]*) fail "the file has no video stream: $video" ;; esac
# A display matrix (phones record upright video lying on its side) turns the
# picture: the clip is shown turned, in a project of the shown size, and a
# size given by the user is one of the shown picture.
rotation="$(value rotation)"
case "$rotation" in -[0-9]* | [0-9]*) ;; *) rotation=0 ;; esac
rotation="${rotation%%.*}"
case "$(( ((rotation % 360) + 360) % 360 ))" in
  90 | 270) tmp="$srcw"; srcw="$srch"; srch="$tmp" ;;
esac
width="${3:-$srcw}"
height="${4:-$srch}"
for n in "$width" "$height"; do
  case "$n" in '' | *[!0-9]*) fail "width and height must be whole numbers: $width x $height" ;; esac
  [ "$n" -ge 16 ] && [ "$n" -le 8192 ] || fail "width and height must lie between 16 and 8192: $width x $height"
done
num="${rate%/*}"
den="${rate#*/}"
case "$num$den" in '' | *[!0-9]*) num=25; den=1 ;; esac
[ "$den" -gt 0 ] && [ "$num" -gt 0 ] || { num=25; den=1; }
ms="$(awk -v s="$seconds" 'BEGIN { v = int(s * 1000 + 0.5); if (v < 1) v = 1; print v }')"

if [ ! -x "$BUILD_DIR/app/reeltune" ]; then
  echo "convert: building the program in $BUILD_DIR (once)" >&2
  bash "$here/scripts/install-deps.sh"
  cmake -S "$here" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DREELTUNE_TESTS=OFF >/dev/null
  cmake --build "$BUILD_DIR" --target reeltune -j "$(nproc)"
fi

task="$(mktemp -d "${TMPDIR:-/tmp}/reeltune-task.XXXXXX")"
trap 'rm -rf -- "$task"' EXIT
cat > "$task/src.kiv" <<EOF
[Main]
MinorVersion=34
opt_scr_width=$srcw
opt_scr_height=$srch
[Times]
opt_slidescount=1
opt_synchpos1=$ms
[Slide1]
object Container:Root
  object Clip:Video
    ImageIndex=1
    Duration=$ms
    AutoRotate=1
    FileName=$video
  end
end
EOF

# Fields: project, output, size, codecs, quality (crf x 10 in quality mode),
# frame rate, audio 128 kbit/s at 44,100 Hz, flags 65 (colour correction and
# quality mode), then x264's options.
# x264's medium preset as x264 defines it: the encoder turns B-frames off
# unless the options ask for them, and without them x264 needs more time
# and bits for the same quality.
params="$task/src.kiv|0|$output|0|0|||||$width|$height|aac|libx264|$((crf * 10))|$num|$den|128|44100|0|65|-crf|-preset medium -bf 3|"
exec_status=0
"$BUILD_DIR/app/reeltune" -encoder "$params" || exec_status=$?
exit "$exec_status"
