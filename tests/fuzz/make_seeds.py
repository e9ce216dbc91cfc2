#!/usr/bin/env python3
"""Writes small seed inputs for the fuzz targets into <corpus root>/corpus-<name>/.

Seeds are made here, never downloaded: tiny hand-built files of each format,
enough for the fuzzer to find its way into every branch of a parser.
"""
import io
import os
import struct
import sys
import zipfile
import zlib


def gif(width=4, height=3, frames=2):
    out = bytearray(b"GIF89a")
    out += struct.pack("<HHBBB", width, height, 0xF1, 0, 0)  # global table of 4 colours
    out += bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255])
    out += b"!\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for f in range(frames):
        out += b"!\xF9\x04" + bytes([0x09 if f else 0x04, 10, 0, 1, 0])
        out += b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
        # LZW: minimum code size 2, clear, pixels as literal codes, end.
        codes, bits, value, nbits, size = [4] + [(i + f) % 4 for i in range(width * height)] + [5], 3, 0, 0, 6
        data = bytearray()
        for c in codes:
            value |= c << nbits
            nbits += bits
            size += 1
            while nbits >= 8:
                data.append(value & 0xFF)
                value >>= 8
                nbits -= 8
        if nbits:
            data.append(value & 0xFF)
        out += b"\x02" + bytes([len(data)]) + data + b"\x00"
    return bytes(out + b";")


def bmp(width=3, height=2, bits=24, rle=False):
    if rle:
        pixels = bytes([2, 1, 0, 2, 3, 0, 1, 0, 0, 1])  # runs, a literal, end of line, end of bitmap
        palette = bytes([0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(pixels), 0, 0, 4, 0)
    else:
        stride = (width * bits // 8 + 3) & ~3
        pixels = bytes((x * 40) & 255 for x in range(stride * height))
        palette = b""
        info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(pixels), 0, 0, 0, 0)
    offset = 14 + len(info) + len(palette)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + palette + pixels


def dib_for_icon(size=2):
    stride = size * 4
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask = bytes(((size + 31) // 32) * 4 * size)
    return info + bytes(range(stride * size)) + mask


def ico(entries):
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for size, data in entries:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def png(width=2, height=2):
    raw = b"".join(b"\x00" + bytes(range(y, y + width * 4)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def tqres(entries):
    # "TQRES0", one block per resource (length, bytes), the index as settings
    # text ("[section]" and "key=offset" lines), and the index length.
    out = b"TQRES0"
    sections = {}
    for section, key, payload in entries:
        sections.setdefault(section, b"")
        sections[section] += key + b"=" + str(len(out)).encode() + b"\r\n"
        out += struct.pack("<I", len(payload)) + payload
    index = b"".join(b"[" + name + b"]\r\n" + lines for name, lines in sections.items())
    return out + index + struct.pack("<I", len(index))


def zip_bytes(members, method=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return buffer.getvalue()


def icc_seed():
    # The smallest shape of a profile header with one tag: enough to reach the
    # tag table; the library rejects or accepts the rest.
    tags = struct.pack(">I", 1) + b"desc" + struct.pack(">II", 144, 12)
    body = tags + b"desc" + b"\x00" * 8
    header = struct.pack(">I", 128 + len(body)) + b"lcms" + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ "
    header += b"\x00" * (128 - len(header))
    return header + body


def ttf(composite=True, kern=False):
    """A tiny TrueType font: .notdef, "A" (a triangle), "g" (a square with a
    curved side) and, with composite, "B" made of both."""
    def coordinates(points):
        # All x deltas, then all y deltas, as 16-bit values (no short flags).
        xs, ys, px, py = b"", b"", 0, 0
        for x, y in points:
            xs += struct.pack(">h", x - px)
            ys += struct.pack(">h", y - py)
            px, py = x, y
        return xs + ys

    # A triangle: one contour, three on-curve points.
    pts = [(100, 0), (500, 700), (900, 0)]
    g1 = struct.pack(">hhhhh", 1, 100, 0, 900, 700) + struct.pack(">H", 2) + struct.pack(">H", 0)
    g1 += bytes([1, 1, 1]) + coordinates(pts)
    # A square whose top is a quadratic curve through an off-curve point.
    pts2 = [(100, 0), (100, 500), (300, 800), (500, 500), (500, 0)]
    flags2 = [1, 1, 0, 1, 1]
    g2 = struct.pack(">hhhhh", 1, 100, 0, 500, 800) + struct.pack(">H", 4) + struct.pack(">H", 0) + bytes(flags2)
    g2 += coordinates(pts2)
    glyphs = [b"", g1, g2]
    if composite:
        # Components: glyph 1, then glyph 2 moved right (ARG_1_AND_2_ARE_WORDS | ARGS_ARE_XY_VALUES | MORE_COMPONENTS).
        g3 = struct.pack(">hhhhh", -1, 100, 0, 1400, 800)
        g3 += struct.pack(">HHhh", 0x0003 | 0x0020, 1, 0, 0)
        g3 += struct.pack(">HHhh", 0x0003, 2, 900, 0)
        glyphs.append(g3)
    glyf, loca = b"", []
    for g in glyphs:
        if len(g) % 2:
            g += b"\0"
        loca.append(len(glyf) // 2)
        glyf += g
    loca.append(len(glyf) // 2)
    n = len(glyphs)
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 3, 1000, 0, 0,
                                  0, 0, 1400, 800, 0, 8, 2, 0, 0)
    tables[b"hhea"] = struct.pack(">IhhhHhhhhhhhhhhhH", 0x00010000, 800, -200, 0, 1500, 0, 0, 1400, 1, 0, 0, 0, 0,
                                  0, 0, 0, n)
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, n, 8, 2, 8, 2, 2, 0, 0, 0, 0, 0, 0, 2, 1)
    tables[b"hmtx"] = b"".join(struct.pack(">Hh", 1000, 100) for _ in range(n))
    tables[b"loca"] = b"".join(struct.pack(">H", o) for o in loca)
    tables[b"glyf"] = glyf
    # cmap: one format-4 subtable for Windows Unicode BMP.
    mapping = [(0x41, 1), (0x67, 2)] + ([(0x42, 3)] if composite else [])
    mapping.sort()
    segs = [(c, c, g - c) for c, g in mapping] + [(0xFFFF, 0xFFFF, 1)]
    segx2 = len(segs) * 2
    sub = struct.pack(">HHHHHHH", 4, 0, 0, segx2, 2, 0, segx2 - 2)
    sub += b"".join(struct.pack(">H", e) for _, e, _ in segs) + b"\0\0"
    sub += b"".join(struct.pack(">H", s_) for s_, _, _ in segs)
    sub += b"".join(struct.pack(">h", d if d < 32768 else d - 65536) for _, _, d in segs)
    sub += b"".join(struct.pack(">H", 0) for _ in segs)
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    # name: family and full name, Windows Unicode.
    names = [(1, "Fuzz Sans"), (2, "Regular"), (4, "Fuzz Sans")]
    strings = b"".join(t.encode("utf-16-be") for _, t in names)
    name = struct.pack(">HHH", 0, len(names), 6 + 12 * len(names))
    off = 0
    for nid, t in names:
        b = t.encode("utf-16-be")
        name += struct.pack(">HHHHHH", 3, 1, 0x409, nid, len(b), off)
        off += len(b)
    tables[b"name"] = name + strings
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables[b"OS/2"] = struct.pack(">HhHHHhhhhhhhhhhh10sIIII4sHHHhhhHH", 1, 500, 400, 5, 0, 650, 700, 0, 140, 650,
                                  700, 0, 480, 50, 250, 0, bytes(10), 1, 0, 0, 0, b"NONE", 0x40, 0x41, 0x67, 800,
                                  -200, 0, 800, 200) + struct.pack(">II", 1, 0)
    if kern:
        tables[b"kern"] = struct.pack(">HHHHHHHHHHh", 0, 1, 0, 20, 1, 1, 6, 0, 0, 1, 2) + struct.pack(">h", -50)
    tags = sorted(tables)
    out = struct.pack(">IHHHH", 0x00010000, len(tags), 128, 3, len(tags) * 16 - 128)
    offset = 12 + 16 * len(tags)
    body = b""
    for tag in tags:
        data = tables[tag]
        check = sum(struct.unpack(">%dI" % ((len(data) + 3) // 4), data + bytes((4 - len(data) % 4) % 4))) & 0xFFFFFFFF
        out += struct.pack(">4sIII", tag, check, offset + len(body), len(data))
        body += data + bytes((4 - len(data) % 4) % 4)
    return out + body


def psd(width=3, height=2):
    """A raw RGB Photoshop file of one image and no layers."""
    out = b"8BPS" + struct.pack(">H6sHIIHH", 1, bytes(6), 3, height, width, 8, 3)
    out += struct.pack(">III", 0, 0, 0)  # colour-mode data, resources, layers
    out += struct.pack(">H", 0) + bytes((c * 80 + i * 7) & 255 for c in range(3) for i in range(width * height))
    return out


SEEDS = {
    "unpack": [b"\x01" + zlib.compress(b"hello hello hello")[2:-4], b"\x00stored bytes", b"\x0b" + zlib.compress(bytes(300))[2:-4]],
    "zip": [zip_bytes([("preset.xml", b"<preset/>"), ("sub/a.txt", b"a" * 50)]),
            zip_bytes([("stored.bin", b"xyz")], zipfile.ZIP_STORED),
            zip_bytes([("../outside.txt", b"no"), ("/abs.txt", b"no"), ("ok.txt", b"ok")])],
    "icon": [b"\x01" + ico([(2, dib_for_icon(2))]), b"\x01" + ico([(2, png())]), b"\x00" + bmp(),
             b"\x00" + bmp(bits=32), b"\x04" + bmp(rle=True), b"\x02" + dib_for_icon(4)],
    "gif": [gif(), gif(1, 1, 1), gif(8, 2, 3)],
    "gifsource": [gif(), gif(8, 2, 12), gif(3, 3, 25)],
    "icc": [icc_seed()],
    "mustache": [b"<p>{{name}} {{{raw}}} {{& amp}}</p>{{#ab}}in {{x}}{{/ab}}{{^c}}not{{/c}}{{! note }}",
                 b"\xEF\xBB\xBF{{#a}}{{#bb}}{{x}}{{/bb}}{{/a}}"],
    "filemask": [b"*.jpg;*.png|a*\x00a.jpg\nb.png\nA.txt", b"\"a b\".*;?x*\x00a b.c\nyx\n", b"*\x00"],
    "resources": [tqres([(b"icogrp", b"MAIN", struct.pack("<HHHBBBBHHIH", 0, 1, 1, 2, 2, 0, 0, 1, 32, 0, 1)),
                         (b"icon", b"_1", dib_for_icon(2)), (b"DATA", b"blob", b"bytes")]),
                  b"Pfile.tqres,3", b"P,,-12", tqres([])],
    "registry": [b"REELTUNE REGISTRY 1\n[Software\\Reeltune]\n\"Name\"=1:4100620000\n\"Count\"=4:07000000\n"
                 b"[Software\\Reeltune\\Sub]\n@=3:00ff\n"],
    "options": [b":Main:DarkMode:1\x00[Main]\r\nDarkMode=0\r\n", b":Main:Mode=fast:\x00[Main]\r\nMode=fast\r\n", b"::Key:\x00Key=1\r\n"],
}


def wav(bits=16, channels=2, rate=8000, frames=64, fmt=1):
    block = channels * bits // 8
    data = bytes((i * 37) & 255 for i in range(frames * block))
    fmtchunk = struct.pack("<HHIIHH", fmt, channels, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmtchunk)) + fmtchunk + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def media_seeds(folder, kind):
    """Small media files made with the ffmpeg command when it is there."""
    import shutil
    import subprocess
    import tempfile
    if not shutil.which("ffmpeg"):
        return []
    out = []
    tmp = tempfile.mkdtemp()
    jobs = {
        "ffmpegmedia": [("\x00", "a.mp4", ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.5", "-c:v", "libx264", "-g", "3"]),
                        ("\x01", "a.mkv", ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.5", "-c:v", "ffv1"]),
                        ("\x02", "a.ts", ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.5", "-c:v", "mpeg2video"]),
                        ("\x05", "a.wav", ["-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.2"]),
                        ("\x06", "a.mp3", ["-f", "lavfi", "-i", "sine=sample_rate=8000:duration=0.3", "-c:a", "libmp3lame"])],
        # The first byte picks the name: 0 ".tif", 1 ".tiff", 2 ".webp", 4 ".mp4", 6 ".mkv".
        "stillpictures": [("\x00", "a.tif", ["-f", "lavfi", "-i", "testsrc2=size=16x12", "-frames:v", "1"]),
                          ("\x01", "b.tif", ["-f", "lavfi", "-i", "testsrc2=size=16x12", "-frames:v", "1", "-pix_fmt",
                                             "rgba", "-compression_algo", "lzw"]),
                          ("\x02", "a.webp", ["-f", "lavfi", "-i", "testsrc2=size=16x12", "-frames:v", "1",
                                              "-c:v", "libwebp"]),
                          ("\x04", "a.mp4", ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.5",
                                             "-c:v", "libx264", "-g", "3", "-metadata:s:v", "rotate=90"]),
                          ("\x06", "a.mkv", ["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.3",
                                             "-c:v", "ffv1"])],
        "mp3": [("", "a.mp3", ["-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5", "-c:a", "libmp3lame", "-b:a", "32k"]),
                ("", "b.mp3", ["-f", "lavfi", "-i", "sine=sample_rate=8000:duration=1.5", "-c:a", "libmp3lame", "-q:a", "7"])],
    }
    for prefix, name, args in jobs.get(kind, []):
        path = os.path.join(tmp, name)
        if subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y"] + args + [path]).returncode == 0:
            out.append(prefix.encode("latin-1").decode("unicode_escape").encode("latin-1") + open(path, "rb").read())
    shutil.rmtree(tmp, ignore_errors=True)
    return out


SEEDS["wav"] = [wav(), wav(8, 1), wav(24, 2), wav(32, 1, fmt=3), wav(16, 1, frames=3)]
SEEDS["mediatexts"] = [b"\x01" + b"0:65536,44100:32768,88200:0", b"\x02" + b"0,1,1000,0.5,2000,0,3000,2",
                       b"\x02" + b"100,2,100,2"]
# The first byte of a font seed: style bits and the size in points.
SEEDS["fontfiles"] = [b"\x00" + ttf(), b"\x13" + ttf(False, True), b"\x5f" + ttf()]
SEEDS["stillpictures"] = [b"\x03" + psd(), b"\x03" + psd(1, 1)]
LATE = ("ffmpegmedia", "mp3", "stillpictures")


def main():
    root = sys.argv[1]
    names = sys.argv[2:] or list(SEEDS)
    for name in names:
        seeds = list(SEEDS.get(name) or []) + (media_seeds(root, name) if name in LATE else [])
        if not seeds:
            continue
        folder = os.path.join(root, "corpus-" + name)
        os.makedirs(folder, exist_ok=True)
        for i, data in enumerate(seeds):
            with open(os.path.join(folder, "seed-%d" % i), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
