#!/usr/bin/env bash
# The mutated-media campaign: makes small seed files of every kind the program
# reads (with the ffmpeg command), mutates them (byte and bit flips, magic
# values in header fields, truncations, duplicated and deleted chunks), and
# drives each file in its own process, with a time limit, through the video
# source, the reverse source, the GIF source and the audio chain, under
# AddressSanitizer and UndefinedBehaviorSanitizer. Prints the files, crashes,
# sanitizer reports, time-outs and peak memory. Not part of CI.
#   MEDIA_FILES      mutated files to make (default 5000)
#   MEDIA_TIMEOUT    seconds per run (default 30)
#   MEDIA_JOBS       runs at the same time (default: the number of cores)
#   FUZZ_BUILD_DIR   the fuzz build folder (default build-fuzz/)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh >/dev/null

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
FILES="${MEDIA_FILES:-5000}"
LIMIT="${MEDIA_TIMEOUT:-30}"
FLAGS="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DREELTUNE_TESTS=OFF -DREELTUNE_FUZZ=ON \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" >/dev/null
cmake --build "$BUILD_DIR" --target media-driver >/dev/null
driver="$(cd "$BUILD_DIR" && pwd)/tests/fuzz/media-driver"

work="$BUILD_DIR/media-campaign"
rm -rf "$work"
mkdir -p "$work/seeds" "$work/files" "$work/logs"

# Seeds: one to two seconds, small frames, every container and codec kind.
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
src=(-f lavfi -i "testsrc2=size=96x64:rate=25:duration=1")
tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=1")
s="$work/seeds"
ff "${src[@]}" -c:v libx264 -pix_fmt yuv420p -g 10 "$s/h264.mp4"
ff "${src[@]}" -c:v libx264 -pix_fmt yuv420p10le "$s/h264-10bit.mkv"
ff "${src[@]}" -c:v libx264 -pix_fmt yuv420p -metadata:s:v rotate=90 "$s/h264-rotated.mp4"
ff "${src[@]}" -c:v libx264 -pix_fmt yuv420p -f mpegts "$s/h264.ts"
ff "${src[@]}" -c:v libvpx-vp9 -b:v 200k "$s/vp9.webm"
ff "${src[@]}" -vf "tinterlace=interleave_top" -c:v mpeg2video -flags +ilme+ildct -f mpegts "$s/mpeg2-interlaced.ts"
ff "${src[@]}" -c:v ffv1 "$s/ffv1.mkv"
ff "${src[@]}" -c:v mpeg4 -f avi "$s/mpeg4.avi"
ff "${src[@]}" -vf "scale=48:32" -f gif "$s/anim.gif"
for fmt in u8 s16le s24le f32le; do
  codec="pcm_$fmt"
  ff "${tone[@]}" -c:a "$codec" "$s/tone-$fmt.wav"
done
ff "${tone[@]}" -c:a libmp3lame -b:a 128k "$s/cbr.mp3"
ff "${tone[@]}" -c:a libmp3lame -q:a 4 "$s/vbr.mp3"

python3 - "$s" "$work/files" "$FILES" <<'PY'
import os, random, sys
seeds, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(20261227)
names = sorted(os.listdir(seeds))
data = {n: open(os.path.join(seeds, n), "rb").read() for n in names}
MAGIC = [b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x80\x00\x00\x00", b"\x00\x00\x00\x01", b"\xff\xfe"]

def mutate(b):
    b = bytearray(b)
    kind = rng.randrange(6)
    if kind == 0:  # byte flips
        for _ in range(rng.randint(1, 16)):
            b[rng.randrange(len(b))] = rng.randrange(256)
    elif kind == 1:  # bit flips
        for _ in range(rng.randint(1, 32)):
            i = rng.randrange(len(b))
            b[i] ^= 1 << rng.randrange(8)
    elif kind == 2:  # magic values where the headers are
        for _ in range(rng.randint(1, 4)):
            m = rng.choice(MAGIC)
            i = rng.randrange(max(1, min(len(b), 1024) - len(m)))
            b[i:i + len(m)] = m
    elif kind == 3:  # truncation
        b = b[:rng.randrange(1, len(b))]
    elif kind == 4:  # a chunk duplicated
        i = rng.randrange(len(b)); n = rng.randint(1, 4096)
        j = rng.randrange(len(b))
        b[j:j] = b[i:i + n]
    else:  # a chunk deleted
        i = rng.randrange(len(b)); n = rng.randint(1, 4096)
        del b[i:i + n]
    return bytes(b) if b else b"\x00"

for k in range(count):
    name = names[k % len(names)]
    stem, ext = os.path.splitext(name)
    with open(os.path.join(out, "%05d-%s%s" % (k, stem, ext)), "wb") as f:
        f.write(mutate(data[name]))
PY

# One run: the kinds of play the file's type goes through, each its own
# process; prints "<file> <kind> <exit> <peak KiB>".
export driver LIMIT
run_one() {
  f=$1
  case "$f" in
    *.wav|*.mp3) kinds="audio" ;;
    *) kinds="video reverse" ;;
  esac
  for k in $kinds; do
    log="${f%/files/*}/logs/$(basename "$f").$k.log"
    set +e
    # The time limit outside, so that the peak memory measured is the driver's.
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 timeout -s KILL "$LIMIT" \
      /usr/bin/time -f "%M" -o "$log.mem" "$driver" "$k" "$f" >"$log" 2>&1
    rc=$?
    set -e
    echo "$f $k $rc $(tail -n 1 "$log.mem" 2>/dev/null | tr -dc 0-9)"
  done
}
export -f run_one
find "$work/files" -type f | sort | xargs -P "${MEDIA_JOBS:-$(nproc)}" -I{} bash -c 'run_one "$@"' _ {} > "$work/results.txt"

python3 - "$work" <<'PY'
import os, statistics, sys
work = sys.argv[1]
rows = [l.split() for l in open(os.path.join(work, "results.txt")) if l.strip()]
runs = len(rows)
files = len({r[0] for r in rows})
timeouts = [r for r in rows if r[2] in ("124", "137")]
crashes, reports = [], []
for r in rows:
    log = os.path.join(work, "logs", os.path.basename(r[0]) + "." + r[1] + ".log")
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    if "ERROR: AddressSanitizer" in text or "ERROR: LeakSanitizer" in text or "runtime error:" in text:
        reports.append((r, log))
    elif r[2] not in ("0", "124", "137"):
        crashes.append((r, log))
mem = [int(r[3]) for r in rows if len(r) > 3 and r[3]]
print("files %d, runs %d" % (files, runs))
print("crashes %d, sanitizer reports %d, time-outs %d" % (len(crashes), len(reports), len(timeouts)))
if mem:
    print("peak memory per run: median %d KiB, max %d KiB" % (statistics.median(mem), max(mem)))
for r, log in (crashes + reports)[:20]:
    print("  finding:", r[0], r[1], "exit", r[2], "log", log)
for r in timeouts[:20]:
    print("  time-out:", r[0], r[1])
sys.exit(1 if crashes or reports else 0)
PY
