#!/usr/bin/env python3
"""A generated product for timing installs: FILES files of TOTAL megabytes in all, in folders of about a
hundred files, sizes from a few hundred bytes to a few megabytes (most small, as in a real product), text
and binary alike. The same arguments give the same files.

Usage: make_install_product.py FOLDER FILES TOTAL_MB"""
import os
import random
import sys


def main():
    folder, files, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(6677)
    # Sizes: log-uniform, then scaled to the total.
    sizes = [int(2 ** rng.uniform(8, 22)) for _ in range(files)]
    scale = total_mb * 1000 * 1000 / sum(sizes)
    sizes = [max(1, int(s * scale)) for s in sizes]
    words = [("%x" % rng.getrandbits(rng.randint(8, 40))).encode() for _ in range(4000)]
    text = b" ".join(rng.choice(words) for _ in range(400000))[: 2 << 20]
    noise = rng.randbytes(2 << 20)
    for n, size in enumerate(sizes):
        sub = os.path.join(folder, "part%02d" % (n // 100 // 10), "group%03d" % (n // 100))
        os.makedirs(sub, exist_ok=True)
        source = text if n % 3 else noise
        start = (n * 7919) % (len(source) - 1)
        data = bytearray()
        while len(data) < size:
            take = min(size - len(data), len(source) - start)
            data += source[start:start + take]
            start = 0
        with open(os.path.join(sub, "file%05d.%s" % (n, "txt" if n % 3 else "bin")), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
