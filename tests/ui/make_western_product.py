#!/usr/bin/env python3
"""Writes a small product whose names hold Western European letters, which Windows-1252 has and the
Russian page 1251 has not: packed with --codepage 1252, it shows that the setup installs names in the page
they were stored in, whatever the system's.

    make_western_product.py FOLDER
"""
import os
import sys

FILES = {
    "Gr\u00f6\u00dfe.txt": "Gr\u00f6\u00dfe\r\n",
    "\u00dcbersicht/\u00c4rger \u00e9t\u00e9.txt": "\u00c4rger\r\n",
    "plain.txt": "plain\r\n",
}

root = sys.argv[1]
for name, text in FILES.items():
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)
