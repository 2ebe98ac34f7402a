#!/usr/bin/env python3
"""Writes the seed corpus of the picture target: small pictures of every
format a phone sends, and hostile ones that declare far more than they
hold (canvas and frame sizes, compressed chunks, deep pixels, sub-images),
in every format the image plugins would read. The JPEG seeds are pictures
written by Qt with their frame header's size forged, as the tests'
ForgedJpeg does (tests/support/PictureBomb.h), and inputs the fuzzer
found are kept beside them; this script leaves those be, and makes the
JPEG seeds of many parts from the real 16 x 16 picture under one of them."""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "fuzz_picture")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# ---- GIF
def gif(screen, frames, gct=True):
    """frames: (left, top, width, height) each holding one all-zero pixel run."""
    out = b"GIF89a" + struct.pack("<HHBBB", screen[0], screen[1], 0x80 if gct else 0, 0, 0)
    if gct:
        out += b"\x00\x00\x00\xff\xff\xff"
    for left, top, w, h in frames:
        out += b"\x2c" + struct.pack("<HHHHB", left, top, w, h, 0)
        # Code size 2: clear (4), pixel 0, end (5), 3 bits each.
        out += b"\x02\x02\x44\x01\x00"
    return out + b"\x3b"


def gif_full(w, h):
    """A real w x h GIF, every pixel colour 1, one code per pixel."""
    codes = []
    for i in range(w * h):
        if i % 2 == 0:
            codes.append(4)  # a clear before each pair keeps the codes 3 bits wide
        codes.append(1)
    codes.append(5)
    bits = 0
    nbits = 0
    data = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    blocks = b""
    for i in range(0, len(data), 255):
        part = bytes(data[i:i + 255])
        blocks += bytes([len(part)]) + part
    return (b"GIF89a" + struct.pack("<HHBBB", w, h, 0x80, 0, 0) + b"\x00\x00\x00\x20\x60\xc0"
            + b"\x2c" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x02" + blocks + b"\x00\x3b")


# ---- PNG
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(w, h, depth=8, colour=2, interlace=0, extra=b"", idat=None):
    if idat is None:
        channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
        row = b"\x00" + bytes((w * channels * depth + 7) // 8)
        z = zlib.compressobj(9)
        idat = b""
        for _ in range(h):
            idat += z.compress(row)
        idat += z.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))
            + extra + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def zeros_deflated(size):
    z = zlib.compressobj(9)
    block = bytes(1 << 20)
    out = b""
    for _ in range(size >> 20):
        out += z.compress(block)
    return out + z.flush()


# ---- BMP
def bmp(w, h, bpp=24, compression=0, header=40, payload=b"\x00" * 100):
    if header == 12:
        info = struct.pack("<IhhHH", 12, w, h, 1, bpp)
    else:
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, 0, 2835, 2835, 0, 0)
    offset = 14 + len(info)
    return b"BM" + struct.pack("<IHHI", offset + len(payload), 0, 0, offset) + info + payload


# ---- TIFF (little-endian, one strip)
def tiff(w, h, bits=8, spp=3, next_ifd=0, extra_entries=(), strip=b"\x00" * 64):
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, spp), (278, 4, 1, h), (279, 4, 1, len(strip))]
    entries += list(extra_entries)
    entries.sort()
    ifd_offset = 8
    data_offset = ifd_offset + 2 + 12 * len(entries) + 4
    body = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if tag == 273:
            value = data_offset
        if typ == 3:
            body += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            body += struct.pack("<HHII", tag, typ, count, value)
    body += struct.pack("<I", next_ifd)
    return b"II*\x00" + struct.pack("<I", ifd_offset) + body + strip


# ---- WebP
def riff(chunks):
    body = b"WEBP" + chunks
    return b"RIFF" + struct.pack("<I", len(body)) + body


def wchunk(kind, data):
    pad = b"\x00" if len(data) % 2 else b""
    return kind + struct.pack("<I", len(data)) + data + pad


def vp8l(w, h):
    """A lossless bitstream of w x h transparent black pixels: no transforms,
    no colour cache, five one-symbol prefix codes (so no bits per pixel)."""
    head = (w - 1) | ((h - 1) << 14)
    bits = [0, 0, 0] + [1, 0, 0, 0] * 5
    value = 0
    for i, b in enumerate(bits):
        value |= b << i
    return b"\x2f" + struct.pack("<I", head) + value.to_bytes((len(bits) + 7) // 8, "little")


def vp8x(canvas_w, canvas_h, flags=0):
    return wchunk(b"VP8X", bytes([flags, 0, 0, 0]) + (canvas_w - 1).to_bytes(3, "little")
                  + (canvas_h - 1).to_bytes(3, "little"))


def anmf(w, h, frame):
    return wchunk(b"ANMF", (0).to_bytes(3, "little") * 2 + (w - 1).to_bytes(3, "little")
                  + (h - 1).to_bytes(3, "little") + (100).to_bytes(3, "little") + b"\x00" + frame)


# ---- JPEG, from the real 16 x 16 picture of a forged seed
def jpeg_real(name):
    data = bytearray(open(os.path.join(OUT, name), "rb").read())
    sof = max(data.find(b"\xff\xc0"), data.find(b"\xff\xc2"))
    data[sof + 5:sof + 9] = struct.pack(">HH", 16, 16)
    return bytes(data)


def jpeg_scans(jpeg, count, progressive):
    """jpeg with count further scans of its first component, one byte each."""
    scan = b"\xff\xda" + struct.pack(">H", 8) + b"\x01\x01\x00" + (
        b"\x00\x00\x10" if progressive else b"\x00\x3f\x00") + b"\x00"
    return jpeg[:-2] + scan * count + b"\xff\xd9"


def jpeg_segments(jpeg, marker, prefix, count, size):
    body = prefix + bytes(size)
    return jpeg[:2] + (b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body) * count + jpeg[2:]


def png_paletted():
    """A 16 x 16 picture of palette indices, with its palette."""
    return png(16, 16, depth=8, colour=3, extra=chunk(b"PLTE", bytes(range(48))))


def png_with(png_bytes, part, count):
    """png_bytes with count copies of part before its first data chunk."""
    at = png_bytes.find(b"IDAT") - 4
    return png_bytes[:at] + part * count + png_bytes[at:]


def png_in_pieces(png_bytes, piece):
    """png_bytes with its compressed pixels cut into chunks of piece bytes."""
    pos, head, pixels, tail = 8, b"", b"", b""
    while pos + 12 <= len(png_bytes):
        length = struct.unpack(">I", png_bytes[pos:pos + 4])[0]
        kind = png_bytes[pos + 4:pos + 8]
        if kind == b"IDAT":
            pixels += png_bytes[pos + 8:pos + 8 + length]
        elif pixels:
            tail += png_bytes[pos:pos + 12 + length]
        else:
            head += png_bytes[pos:pos + 12 + length]
        pos += 12 + length
    return (png_bytes[:8] + head + b"".join(chunk(b"IDAT", pixels[i:i + piece]) for i in range(0, len(pixels), piece))
            + tail)


def bmp_runs(w, h, runs, four_bit=False):
    """A run-length coded BMP of 8 (or 4) bit pixels: its colour table, the
    runs, the end mark."""
    bits = 4 if four_bit else 8
    data = runs + b"\x00\x01"
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 2 if four_bit else 1, len(data), 2835, 2835, 0, 0)
    colours = b"".join(struct.pack("<I", i * 0x010101) for i in range(1 << bits))
    offset = 14 + len(info) + len(colours)
    return b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info + colours + data


def bmp_coded(w, h):
    """As a writer codes it: each line in runs of at most 255 pixels, then its end."""
    runs = b""
    for y in range(h):
        for x in range(0, w, 255):
            runs += bytes([min(255, w - x), y & 0xFF])
        runs += b"\x00\x00"
    return bmp_runs(w, h, runs)


def webp_frames(frames, unknown=0):
    """An animated 1 x 1 WebP of frames frames, after unknown chunks that
    name nothing."""
    frame = anmf(1, 1, wchunk(b"VP8L", vp8l(1, 1)))
    return riff(vp8x(1, 1, 0x02) + wchunk(b"ANIM", bytes(6)) + wchunk(b"XYZW", b"") * unknown + frame * frames)


def jpeg_sized(jpeg, w, h, full_colour=False):
    """jpeg with its frame header declaring w x h (and, with full_colour,
    no component halved)."""
    data = bytearray(jpeg)
    sof = max(data.find(b"\xff\xc0"), data.find(b"\xff\xc2"))
    data[sof + 5:sof + 9] = struct.pack(">HH", h, w)
    if full_colour:
        for c in range(data[sof + 9]):
            data[sof + 11 + 3 * c] = 0x11
    return bytes(data)


def tiff_strips(count):
    """A 16 x 16 grey TIFF of count strips of a line each, its strip tables
    count long."""
    tables = 8 + 2 + 12 * 9 + 4
    pixels = tables + 8 * count
    entries = [(256, 4, 1, 16), (257, 4, 1, 16), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, count, tables), (277, 3, 1, 1), (278, 4, 1, 1), (279, 4, count, tables + 4 * count)]
    body = struct.pack("<H", len(entries)) + b"".join(struct.pack("<HHII", *e) for e in entries) + struct.pack("<I", 0)
    offsets = b"".join(struct.pack("<I", pixels + 16 * min(i, 15)) for i in range(count))
    return b"II*\x00" + struct.pack("<I", 8) + body + offsets + struct.pack("<I", 16) * count + b"\x40" * 256


def tiff_tags(count, size):
    """A 16 x 16 TIFF whose directory holds count private tags of size
    bytes each, all over the same bytes."""
    shared = 8 + 2 + 12 * (9 + count) + 4 + 16 * 16 * 3
    return tiff(16, 16, strip=bytes(16 * 16 * 3),
                extra_entries=[(40000 + i, 7, size, shared) for i in range(count)]) + bytes(size)


def main():
    os.makedirs(OUT, exist_ok=True)
    # GIF: a large logical screen over a one-pixel frame; a screen beyond
    # any camera; a small screen with a huge frame; a frame far off the
    # screen; and many large frames.
    write("gif-screen-16384x4096.gif", gif((16384, 4096), [(0, 0, 1, 1)]))
    write("gif-screen-16000x9600.gif", gif((16000, 9600), [(0, 0, 1, 1)]))
    write("gif-frame-16384x4096.gif", gif((1, 1), [(0, 0, 16384, 4096)]))
    write("gif-frame-offscreen.gif", gif((0, 0), [(60000, 60000, 1, 1)]))
    write("gif-frames-many.gif", gif((2, 2), [(0, 0, 2, 2)] + [(0, 0, 8000, 8000)] * 60))
    write("gif-small.gif", gif_full(64, 48))
    write("gif-edge-screen-2800x2800.gif", gif((2800, 2800), [(0, 0, 1, 1)]))
    write("gif-frame-far-off-1x1.gif", gif((1, 1), [(20000, 20000, 1, 1)]))
    # PNG: compressed text and profile chunks that inflate to gigabytes,
    # deep and interlaced pixels of a large picture, and a plain one.
    # Each text chunk stays below what the PNG library refuses on its own;
    # together they hold gigabytes of text.
    zeros = zeros_deflated(7 << 20)
    write("png-ztxt-bomb.png", png(16, 16, extra=b"".join(
        chunk(b"zTXt", b"Comment%d\x00\x00" % i + zeros) for i in range(90))))
    write("png-itxt-bomb.png", png(16, 16, extra=b"".join(
        chunk(b"iTXt", b"Comment%d\x00\x01\x00\x00\x00" % i + zeros) for i in range(90))))
    write("png-iccp-bomb.png", png(16, 16, extra=chunk(b"iCCP", b"icc\x00\x00" + zeros_deflated(64 << 20))))
    write("png-16bit-8192x8192.png", png(8192, 8192, depth=16, colour=6))
    write("png-interlaced-8192x4096.png", png(8192, 4096, depth=8, colour=6, interlace=1))
    write("png-8bit-8192x2048.png", png(8192, 2048, depth=8, colour=2))
    write("png-small.png", png(64, 48))
    write("png-paletted-8192x4096.png", png(8192, 4096, depth=1, colour=3, extra=chunk(b"PLTE", bytes(6))))
    write("png-grey-8192x4096.png", png(8192, 4096, depth=8, colour=0))
    write("png-edge-16bit-1600x1600.png", png(1600, 1600, depth=16, colour=6))
    # BMP: a large declared size in each header form, with RLE.
    write("bmp-16384x4096.bmp", bmp(16384, 4096))
    write("bmp-topdown-16384x4096.bmp", bmp(16384, -4096, bpp=32))
    write("bmp-core-16384x4096.bmp", bmp(16384, 4096, header=12))
    write("bmp-rle8-16384x4096.bmp", bmp(16384, 4096, bpp=8, compression=1,
                                         payload=bytes(1024) + b"\x00\x01"))
    write("bmp-small.bmp", bmp(64, 48, payload=bytes(64 * 3 * 48)))
    write("bmp-edge-2800x2800.bmp", bmp(2800, 2800))
    # WebP: a large canvas over a one-pixel frame, a large lossless frame,
    # a large animation frame, and a small picture.
    write("webp-canvas-16384x16384.webp", riff(vp8x(16384, 16384) + wchunk(b"VP8L", vp8l(1, 1))))
    write("webp-canvas-16384x4096.webp", riff(vp8x(16384, 4096) + wchunk(b"VP8L", vp8l(1, 1))))
    write("webp-vp8l-16384x4096.webp", riff(wchunk(b"VP8L", vp8l(16384, 4096))))
    write("webp-anim-8192x8192.webp", riff(vp8x(8192, 8192, 0x02) + wchunk(b"ANIM", bytes(6))
                                            + anmf(8192, 8192, wchunk(b"VP8L", vp8l(8192, 8192)))))
    write("webp-small.webp", riff(wchunk(b"VP8L", vp8l(64, 48))))
    write("webp-edge-vp8l-2000x2000.webp", riff(wchunk(b"VP8L", vp8l(2000, 2000))))
    # TIFF: a large declared size, deep samples, a chain of sub-images and
    # a tag array larger than the file.
    write("tiff-16384x4096.tif", tiff(16384, 4096))
    write("tiff-16bit-8192x8192.tif", tiff(8192, 8192, bits=16))
    write("tiff-chain.tif", tiff(16, 16, next_ifd=8))
    write("tiff-huge-array.tif", tiff(16, 16, extra_entries=[(320, 3, 0x40000000, 0)]))
    write("tiff-small.tif", tiff(64, 48, strip=bytes(64 * 48 * 3)))
    write("tiff-edge-1600x1600.tif", tiff(1600, 1600))
    write("tiff-tags-together.tif", tiff_tags(200, 64 << 10))
    # JPEG of many parts, each a part a JPEG may have: scans, comments,
    # EXIF and profile segments.
    progressive = jpeg_real("jpeg-progressive-8192x8192.jpg")
    sequential = jpeg_real("jpeg-baseline-8192x8192.jpg")
    write("jpeg-scans-progressive-2000.jpg", jpeg_scans(progressive, 2000, True))
    write("jpeg-scans-sequential-2000.jpg", jpeg_scans(sequential, 2000, False))
    write("jpeg-comments-2000.jpg", jpeg_segments(sequential, 0xFE, b"", 2000, 4))
    write("jpeg-exif-2000.jpg", jpeg_segments(sequential, 0xE1, b"Exif\x00\x00", 2000, 4))
    write("jpeg-profile-2000.jpg", jpeg_segments(sequential, 0xE2, b"ICC_PROFILE\x00\x01\x01", 2000, 4))
    # Pictures of many parts, each inside every bound of a part: a PNG's
    # palette or transparency again and again, more chunks than any writer
    # makes (empty data chunks), text chunks a few, pixels in one-byte
    # chunks; BMPs of more runs than pixels, of each kind of run, and one
    # coded as writers code it; animated WebPs of more chunks than any
    # writer makes, in frames or of nothing, and of a thousand frames; GIFs
    # of many frames and of many comments; a TIFF of many strips; an icon
    # file of many entries; a JPEG of many markers standing alone.
    write("png-trns-repeated.png", png_with(png_paletted(), chunk(b"tRNS", b"\x80"), 1000))
    write("png-plte-twice.png", png_with(png_paletted(), chunk(b"PLTE", bytes(3)), 1))
    write("png-idat-empty-66000.png", png_with(png_paletted(), chunk(b"IDAT", b""), 66000))
    write("png-text-1000.png", png_with(png_paletted(), chunk(b"tEXt", b""), 1000))
    write("png-idat-pieces.png", png_in_pieces(png(64, 48, colour=0), 1))
    write("bmp-rle8-runs.bmp", bmp_runs(64, 64, b"\x01\x05" * 5000))
    write("bmp-rle8-line-ends.bmp", bmp_runs(64, 64, b"\x00\x00" * 5000))
    write("bmp-rle8-moves.bmp", bmp_runs(64, 64, b"\x00\x02\x00\x00" * 5000))
    write("bmp-rle8-literal.bmp", bmp_runs(64, 64, b"\x00\x03\x01\x02\x03\x00" * 5000))
    write("bmp-rle4-runs.bmp", bmp_runs(64, 64, b"\x01\x05" * 5000, four_bit=True))
    write("bmp-rle8-coded-600x400.bmp", bmp_coded(600, 400))
    write("webp-frames-33000.webp", webp_frames(33000))
    write("webp-chunks-66000.webp", webp_frames(1, unknown=66000))
    write("webp-frames-1000.webp", webp_frames(1000))
    write("gif-frames-20000.gif", gif((1, 1), [(0, 0, 1, 1)] * 20000))
    write("gif-comments-60000.gif", gif((1, 1), [(0, 0, 1, 1)])[:19] + b"\x21\xfe\x01x\x00" * 60000
          + gif((1, 1), [(0, 0, 1, 1)])[19:])
    write("tiff-strips-20000.tif", tiff_strips(20000))
    write("ico-entries-4096.ico", struct.pack("<HHH", 0, 1, 4096) + struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, 40, 6) * 4096)
    write("jpeg-restarts-alone.jpg", sequential[:sequential.find(b"\xff\xda")] + b"\xff\xd0" * 100000
          + sequential[sequential.find(b"\xff\xda"):])
    # A phone camera's 12 megapixels: progressive with its colour halved and
    # whole (headers declaring it over a small picture's scans), grey PNG.
    write("jpeg-progressive-4032x3024.jpg", jpeg_sized(progressive, 4032, 3024))
    write("jpeg-progressive-444-4032x3024.jpg", jpeg_sized(progressive, 4032, 3024, full_colour=True))
    write("png-grey-4032x3024.png", png(4032, 3024, depth=8, colour=0))
    # HEIC: known, never decoded.
    write("heic-small.heic", b"\x00\x00\x00\x18ftypheic\x00\x00\x00\x00mif1heic\x00\x00\x00\x0cmeta\x00\x00\x00\x00")
    # Formats no phone sends, each declaring a large picture.
    big_png = png(16384, 4096, idat=b"")
    write("ico-png-16384x4096.ico", struct.pack("<HHH", 0, 1, 1)
          + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(big_png), 22) + big_png)
    write("cur-large.cur", struct.pack("<HHH", 0, 2, 1)
          + struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 1, 40, 22)
          + struct.pack("<IiiHHIIiiII", 40, 16384, 8192, 1, 32, 0, 0, 0, 0, 0, 0))
    write("tga-16384x4096.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 16384, 4096, 32, 0)
          + bytes(64))
    write("ppm-16384x16384.ppm", b"P6\n16384 16384\n255\n" + bytes(64))
    write("pgm-16384x16384.pgm", b"P5\n16384 16384\n65535\n" + bytes(64))
    write("xpm-large.xpm", b'/* XPM */\nstatic char *x[] = {\n"16384 16384 1 1",\n". c #000000",\n};\n')
    write("xbm-large.xbm", b"#define x_width 16384\n#define x_height 16384\nstatic char x_bits[] = {0x00};\n")
    write("svg-large.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000">'
          b'<rect width="100000" height="100000"/></svg>')
    write("wbmp-large.wbmp", b"\x00\x00\x81\x80\x00\x81\x80\x00" + bytes(64))


if __name__ == "__main__":
    main()
