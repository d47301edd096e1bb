#!/usr/bin/env python3
"""An independent decoder for the image tests: PNG (every colour type and
bit depth, Adam7 interlacing, CRC checks) with zlib from the standard library,
and Targa (plain and run-length, with its extension area and footer).

Usage: decode_image.py png|tga FILE...

For each file it prints a block:
    file NAME
    error MESSAGE                      (and nothing more), or
    size W H
    info KEY VALUE...                   (format facts)
    chunk NAME                          (PNG, in file order)
    text KEY VALUE                      (PNG tEXt, value with \\n escaped)
    px R G B A                          (one line per pixel, row order, 0..1)
    end
"""
import struct
import sys
import zlib


def png_decode(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("bad signature")
    pos, chunks, idat = 8, [], b""
    info = {}
    while pos < len(data):
        if pos + 8 > len(data):
            raise ValueError("truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(body) != length or len(crc) != 4:
            raise ValueError("truncated chunk")
        if zlib.crc32(kind + body) & 0xFFFFFFFF != struct.unpack(">I", crc)[0]:
            raise ValueError("crc error in " + kind.decode("latin-1"))
        name = kind.decode("latin-1")
        chunks.append((name, body))
        if name == "IDAT":
            idat += body
        if name == "IEND":
            break
        pos += 12 + length
    ihdr = dict(chunks)["IHDR"]
    w, h, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", ihdr)
    chans = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    raw = zlib.decompress(idat)
    bpp = max(1, chans * depth // 8)

    def unfilter(buf, off, rw, rh):
        rowbytes = (rw * chans * depth + 7) // 8
        rows, prev = [], bytearray(rowbytes)
        for _ in range(rh):
            ft = buf[off]
            line = bytearray(buf[off + 1:off + 1 + rowbytes])
            off += 1 + rowbytes
            for i in range(rowbytes):
                a = line[i - bpp] if i >= bpp else 0
                b = prev[i]
                c = prev[i - bpp] if i >= bpp else 0
                if ft == 1:
                    line[i] = (line[i] + a) & 255
                elif ft == 2:
                    line[i] = (line[i] + b) & 255
                elif ft == 3:
                    line[i] = (line[i] + (a + b) // 2) & 255
                elif ft == 4:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[i] = (line[i] + pr) & 255
                elif ft != 0:
                    raise ValueError("bad filter")
            rows.append(line)
            prev = line
        return rows, off

    def samples(line, rw):
        out = []
        if depth == 16:
            for i in range(rw * chans):
                out.append(line[2 * i] * 256 + line[2 * i + 1])
        elif depth == 8:
            out = list(line[:rw * chans])
        else:
            per = 8 // depth
            for i in range(rw * chans):
                byte = line[i // per]
                shift = 8 - depth * (i % per + 1)
                out.append((byte >> shift) & ((1 << depth) - 1))
        return out

    grid = [[None] * w for _ in range(h)]
    if inter == 0:
        rows, _ = unfilter(raw, 0, w, h)
        for y in range(h):
            s = samples(rows[y], w)
            for x in range(w):
                grid[y][x] = s[x * chans:(x + 1) * chans]
    else:
        passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
        off = 0
        for x0, y0, dx, dy in passes:
            pw = (w - x0 + dx - 1) // dx if w > x0 else 0
            ph = (h - y0 + dy - 1) // dy if h > y0 else 0
            if pw == 0 or ph == 0:
                continue
            rows, off = unfilter(raw, off, pw, ph)
            for j in range(ph):
                s = samples(rows[j], pw)
                for i in range(pw):
                    grid[y0 + j * dy][x0 + i * dx] = s[i * chans:(i + 1) * chans]

    d = dict(chunks)
    maxv = (1 << depth) - 1
    pixels = []
    palette = d.get("PLTE", b"")
    trns = d.get("tRNS", b"")
    for y in range(h):
        for x in range(w):
            s = grid[y][x]
            if ctype == 3:
                k = s[0]
                if 3 * k + 2 < len(palette):
                    r, g, b = palette[3 * k:3 * k + 3]
                else:
                    r = g = b = 0
                a = trns[k] if k < len(trns) else 255
                pixels.append((r / 255, g / 255, b / 255, a / 255))
            elif ctype == 0:
                v = s[0] / maxv
                a = 1.0
                # The reader honours a transparent grey level for depths up to 8.
                if trns and depth <= 8 and s[0] == struct.unpack(">H", trns[:2])[0]:
                    a = 0.0
                pixels.append((v, v, v, a))
            elif ctype == 4:
                pixels.append((s[0] / maxv,) * 3 + (s[1] / maxv,))
            elif ctype == 2:
                pixels.append((s[0] / maxv, s[1] / maxv, s[2] / maxv, 1.0))
            else:
                pixels.append(tuple(v / maxv for v in s))
    info["ihdr"] = "%d %d %d" % (ctype, depth, inter)
    if "sBIT" in d:
        info["sbit"] = " ".join(str(b) for b in d["sBIT"])
    if "gAMA" in d:
        info["gama"] = str(struct.unpack(">I", d["gAMA"])[0])
    if "oFFs" in d:
        info["offs"] = "%d %d %d" % struct.unpack(">iiB", d["oFFs"])
    texts = []
    for name, body in chunks:
        if name == "tEXt":
            k, _, v = body.partition(b"\0")
            texts.append((k.decode("latin-1"), v.decode("latin-1")))
    return w, h, info, [c[0] for c in chunks], texts, pixels


def tga_decode(data):
    if len(data) < 18:
        raise ValueError("short header")
    idlen, cmtype, itype, cmfirst, cmlen, cmbits, xo, yo, w, h, bits, desc = struct.unpack("<BBBHHBHHHHBB", data[:18])
    pos = 18 + idlen
    bpp = (bits + 7) // 8

    def colour(b, n):
        if n == 8:
            return (b[0], b[0], b[0], 255)
        if n in (15, 16):
            v = b[0] | (b[1] << 8)
            a = 255 if n == 15 or v & 0x8000 else 0
            return (((v >> 10) & 31) << 3, ((v >> 5) & 31) << 3, (v & 31) << 3, a)
        if n == 24:
            return (b[2], b[1], b[0], 255)
        return (b[2], b[1], b[0], b[3])

    cmap = []
    if cmlen:
        eb = (cmbits + 7) // 8
        for i in range(cmlen):
            cmap.append(colour(data[pos:pos + eb], cmbits))
            pos += eb
    values, n = [], w * h
    if itype in (1, 2, 3):
        for i in range(n):
            values.append(data[pos:pos + bpp])
            pos += bpp
    else:
        while len(values) < n:
            hb = data[pos]
            pos += 1
            count = (hb & 0x7F) + 1
            if hb & 0x80:
                v = data[pos:pos + bpp]
                pos += bpp
                values.extend([v] * count)
            else:
                for _ in range(count):
                    values.append(data[pos:pos + bpp])
                    pos += bpp
        values = values[:n]
    pixels = [None] * n
    for i, v in enumerate(values):
        row, x = divmod(i, w)
        y = row if desc & 0x20 else h - 1 - row
        c = cmap[v[0]] if cmlen else colour(v, bits)
        pixels[y * w + x] = tuple(ch / 255 for ch in c)
    info = {"header": "%d %d %d" % (itype, bits, desc), "pixelend": str(pos)}
    if len(data) >= pos + 495 + 26 and data[-18:] == b"TRUEVISION-XFILE.\0":
        extoff = struct.unpack("<I", data[-26:-22])[0]
        ext = data[extoff:extoff + 495]
        info["extoffset"] = str(extoff)
        info["extsize"] = str(struct.unpack("<H", ext[:2])[0])
        info["gamma"] = "%d %d" % struct.unpack("<HH", ext[478:482])
        info["attributes"] = str(ext[494])
        info["software"] = ext[426:467].split(b"\0")[0].decode("latin-1")
        info["comment1"] = ext[43:124].split(b"\0")[0].decode("latin-1")
        info["comment3"] = ext[205:286].split(b"\0")[0].decode("latin-1")
        info["stamp"] = "%d %d %d %d %d %d" % struct.unpack("<6H", ext[367:379])
        info["scanline"] = str(struct.unpack("<I", ext[490:494])[0])
    return w, h, info, [], [], pixels


def main():
    kind, files = sys.argv[1], sys.argv[2:]
    out = sys.stdout
    for name in files:
        out.write("file %s\n" % name)
        try:
            with open(name, "rb") as f:
                data = f.read()
            w, h, info, chunks, texts, pixels = (png_decode if kind == "png" else tga_decode)(data)
        except Exception as e:  # any failure of the reference decoder is reported, not raised
            out.write("error %s\n" % str(e).replace("\n", " "))
            continue
        out.write("size %d %d\n" % (w, h))
        for k, v in info.items():
            out.write("info %s %s\n" % (k, v))
        for c in chunks:
            out.write("chunk %s\n" % c)
        for k, v in texts:
            out.write("text %s %s\n" % (k, v.replace("\n", "\\n")))
        for p in pixels:
            out.write("px %.7f %.7f %.7f %.7f\n" % p)
        out.write("end\n")


if __name__ == "__main__":
    main()
