#!/usr/bin/python3
"""Payloads for bench/upload_bench.sh.

    make_payload.py tree <out folder>        a tree like a PHP application below <out>/app
                                             (2,000 files, about 16 MB, 120 folders), plus
                                             <out>/app.zip and <out>/app.tgz of it
    make_payload.py big <out folder> <MB>    <out>/big.tgz and <out>/big.zip of about <MB> MB in
                                             1 MB files, streamed (nothing large is kept in memory)
"""
import io
import os
import random
import sys
import tarfile
import zipfile

WORDS = [b"function", b"return", b"$this->", b"array(", b"echo", b"if (", b"else", b"foreach",
         b"public", b"private", b"static", b"class", b"namespace", b"use", b"require_once",
         b"null", b"true", b"false", b"<?php", b"?>", b"=>", b"$value", b"$key", b"'id'"]


def php_text(rng, size):
    out = bytearray()
    while len(out) < size:
        out += rng.choice(WORDS) + (b"\n" if rng.random() < 0.1 else b" ")
    return bytes(out[:size])


def make_tree(out):
    rng = random.Random(20261219)
    root = os.path.join(out, "app")
    folders = ["app"]
    while len(folders) < 120:
        parent = rng.choice(folders)
        if parent.count("/") >= 5:
            continue
        name = "%s/%s%d" % (parent, rng.choice(["lib", "src", "view", "mod", "asset", "lang"]), len(folders))
        folders.append(name)
    for folder in folders:
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    total = 0
    for i in range(2000):
        folder = rng.choice(folders)
        roll = rng.random()
        if roll < 0.80:
            name, data = "f%d.php" % i, php_text(rng, rng.randint(300, 9000))
        elif roll < 0.95:
            name, data = "s%d.js" % i, php_text(rng, rng.randint(2000, 24000))
        else:
            name, data = "i%d.png" % i, rng.randbytes(rng.randint(20000, 60000))
        with open(os.path.join(out, folder, name), "wb") as f:
            f.write(data)
        total += len(data)
    # Bring the total to about 16 MB with a few larger files.
    n = 0
    while total < 16 * 1024 * 1024:
        data = rng.randbytes(min(400000, 16 * 1024 * 1024 - total))
        with open(os.path.join(root, "big%d.bin" % n), "wb") as f:
            f.write(data)
        total += len(data)
        n += 1
    return root


def archive_tree(out):
    entries = []
    for base, dirs, files in os.walk(os.path.join(out, "app")):
        dirs.sort()
        rel = os.path.relpath(base, out)
        entries.append((rel + "/", None))
        for name in sorted(files):
            entries.append((rel + "/" + name, os.path.join(base, name)))
    with zipfile.ZipFile(os.path.join(out, "app.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for name, path in entries:
            if path is None:
                z.write(os.path.join(out, name), name)
            else:
                z.write(path, name)
    with tarfile.open(os.path.join(out, "app.tgz"), "w:gz") as t:
        for name, path in entries:
            t.add(os.path.join(out, name.rstrip("/")), name.rstrip("/"), recursive=False)


def make_big(out, megabytes):
    rng = random.Random(7)
    block = php_text(rng, 1024 * 1024)
    with tarfile.open(os.path.join(out, "big.tgz"), "w:gz", compresslevel=1) as t:
        info = tarfile.TarInfo("big/")
        info.type = tarfile.DIRTYPE
        info.mode = 0o755
        t.addfile(info)
        for i in range(megabytes):
            info = tarfile.TarInfo("big/d%d/f%d.bin" % (i // 100, i))
            info.size = len(block)
            info.mode = 0o644
            t.addfile(info, io.BytesIO(block))
    with zipfile.ZipFile(os.path.join(out, "big.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        z.writestr("big/", b"")
        for i in range(megabytes):
            z.writestr("big/d%d/f%d.bin" % (i // 100, i), block)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "tree":
        make_tree(sys.argv[2])
        archive_tree(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "big":
        make_big(sys.argv[2], int(sys.argv[3]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
