#!/usr/bin/env python3
"""Writes a large product for the test of a long install: FILES files of MIB MiB of text-like data each.

    make_big_product.py FOLDER LISTING [FILES] [MIB]

LISTING receives one line per file, its name and size, so that the product itself need not be kept once
it is packed.

The text is made of random words, so that it compresses about as well as documents or program files do and
the setup spends its time decoding. Each file repeats a block of 2 MiB with a line number of its own in
every repeat: the repeats lie farther apart than the decoder's 1 MiB window, so the compressor cannot use
them. The same arguments always give the same bytes.
"""
import os
import random
import sys

BLOCK = 2 * 1024 * 1024


def text_block(generator):
    words = [''.join(generator.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(generator.randint(2, 9)))
             for _ in range(4000)]
    lines = []
    size = 0
    while size < BLOCK:
        line = ' '.join(generator.choice(words) for _ in range(11)) + ' %d\r\n' % generator.randint(0, 999999)
        lines.append(line)
        size += len(line)
    return ''.join(lines).encode('ascii')[:BLOCK]


def main():
    folder, listing = sys.argv[1], sys.argv[2]
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    mib = int(sys.argv[4]) if len(sys.argv) > 4 else 32
    os.makedirs(folder, exist_ok=True)
    generator = random.Random(14)
    block = text_block(generator)
    lines = []
    for index in range(files):
        path = os.path.join(folder, 'DATA%d.BIN' % index)
        with open(path + '.part', 'wb') as out:
            for repeat in range(mib * 1024 * 1024 // BLOCK):
                out.write(b'%08d.%d ' % (repeat, index))
                out.write(block)
        os.replace(path + '.part', path)
        # A fixed time, so that the setup is the same on every build.
        os.utime(path, (1086775200, 1086775200))
        lines.append('%s %d\n' % (os.path.basename(path), os.path.getsize(path)))
    with open(listing, 'w') as out:
        out.writelines(lines)


if __name__ == '__main__':
    main()
