#!/usr/bin/env python3
"""Prints the rows of qel::LegacyCosDirectionTable (source/core/math/randcosweighted.cpp).

Rows 0 to 4 and 1599 are the renderer's established values. Every other row k
is the Halton point of index k (radical inverses of k + 1 in bases 2 and 3)
mapped onto the hemisphere about +y with density proportional to y, limited to
y >= 30/255:
    s = h2 * (1 - (30/255)^2),  phi = 2*pi * h3,
    direction = (cos(phi) * sqrt(s), sqrt(1 - s), sin(phi) * sqrt(s)).
It is quantised to the byte triple (x and z: 0..255 over -1..1, y: 0..255 over
0..1) within one step of the rounded bytes that is closest in angle among those
whose y byte is at least 30 and whose decoded length lies within 0.995..1.005.
Low-discrepancy order keeps every prefix of the table well spread, since
callers that want fewer than 1600 directions take the first rows.
"""
import math

Y_MIN = 30 / 255
K = 1.0 / 255.0
COUNT = 1600
FIXED = {0: (250, 71, 127), 1: (116, 251, 109), 2: (146, 191, 45), 3: (110, 71, 249),
         4: (196, 186, 182), 1599: (221, 172, 117)}


def radical_inverse(n, base):
    f = 1.0 / base
    s = 0.0
    while n:
        s += (n % base) * f
        n //= base
        f /= base
    return s


def decode(row):
    v = (row[0] * K * 2 - 1, row[1] * K, row[2] * K * 2 - 1)
    return v, math.sqrt(sum(c * c for c in v))


def quantise(d):
    cx, cy, cz = round((d[0] + 1) * 127.5), round(d[1] * 255), round((d[2] + 1) * 127.5)
    best = None
    for bx in range(cx - 1, cx + 2):
        for by in range(cy - 1, cy + 2):
            for bz in range(cz - 1, cz + 2):
                if not (0 <= bx <= 255 and 30 <= by <= 255 and 0 <= bz <= 255):
                    continue
                v, length = decode((bx, by, bz))
                if not 0.995 <= length <= 1.005:
                    continue
                cosine = sum(a * b for a, b in zip(v, d)) / length
                if best is None or cosine > best[0]:
                    best = (cosine, (bx, by, bz))
    if best is None:
        raise SystemExit("no byte triple within the length limits for %r" % (d,))
    return best[1]


def main():
    rows = []
    for k in range(COUNT):
        if k in FIXED:
            rows.append(FIXED[k])
            continue
        s = radical_inverse(k + 1, 2) * (1 - Y_MIN * Y_MIN)
        phi = radical_inverse(k + 1, 3) * 2 * math.pi
        r = math.sqrt(s)
        rows.append(quantise((math.cos(phi) * r, math.sqrt(1 - s), math.sin(phi) * r)))
    for i in range(0, COUNT, 8):
        print("    " + " ".join("{%d, %d, %d}," % row for row in rows[i:i + 8]))


if __name__ == "__main__":
    main()
