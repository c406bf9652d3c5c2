#!/usr/bin/python3
"""Payloads for bench/upload_bench.sh.

    make_payload.py tree <out folder> [flat|deep] [scale]
                                             a tree like a PHP application below <out>/app, plus
                                             <out>/app.zip and <out>/app.tgz of it; "flat" (the
                                             default): 2,000 files, about 16 MB, 120 folders up to
                                             6 deep; "deep": about 3,000 files, 25 MB, 180 folders
                                             up to 10 deep, names with blanks and dots, a few
                                             files of 1 to 3 MB; scale (default 1) multiplies
                                             the files, folders and bytes (0.3: about 900 files)
    make_payload.py many <out folder> <count>
                                             <out>/many.tgz and <out>/many.zip of <count> small
                                             files (100 to 400 bytes) in folders of 500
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


def make_tree(out, scale=1.0):
    rng = random.Random(20261219)
    root = os.path.join(out, "app")
    folders = ["app"]
    while len(folders) < int(120 * scale):
        parent = rng.choice(folders)
        if parent.count("/") >= 5:
            continue
        name = "%s/%s%d" % (parent, rng.choice(["lib", "src", "view", "mod", "asset", "lang"]), len(folders))
        folders.append(name)
    for folder in folders:
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    total = 0
    for i in range(int(2000 * scale)):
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
    goal = int(16 * 1024 * 1024 * scale)
    while total < goal:
        data = rng.randbytes(min(400000, goal - total))
        with open(os.path.join(root, "big%d.bin" % n), "wb") as f:
            f.write(data)
        total += len(data)
        n += 1
    return root


def make_deep_tree(out, scale=1.0):
    rng = random.Random(20261220)
    root = os.path.join(out, "app")
    folders = ["app"]
    stems = ["lib", "src", "view", "mod", "asset", "lang", "Vendor Files", "my.module", "tpl v2", "x.y.z"]
    while len(folders) < int(180 * scale):
        parent = rng.choice(folders[-20:] if rng.random() < 0.5 else folders)
        if parent.count("/") >= 9:
            continue
        folders.append("%s/%s %d" % (parent, rng.choice(stems), len(folders)) if rng.random() < 0.3
                       else "%s/%s%d" % (parent, rng.choice(stems), len(folders)))
    for folder in folders:
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    total = 0
    names = ["f%d.php", "class.%d.inc.php", "read me %d.txt", "s%d.min.js", "style %d.css"]
    for i in range(int(2980 * scale)):
        folder = rng.choice(folders)
        roll = rng.random()
        if roll < 0.85:
            name, data = rng.choice(names) % i, php_text(rng, rng.randint(200, 8000))
        else:
            name, data = "img %d.png" % i, rng.randbytes(rng.randint(4000, 30000))
        with open(os.path.join(out, folder, name), "wb") as f:
            f.write(data)
        total += len(data)
    n = 0
    goal = int(25 * 1024 * 1024 * scale)
    while total < goal:
        size = min(rng.randint(1024 * 1024, 3 * 1024 * 1024), goal - total)
        data = rng.randbytes(size // 2) + php_text(rng, size - size // 2)
        with open(os.path.join(out, rng.choice(folders), "media %d.bin" % n), "wb") as f:
            f.write(data)
        total += len(data)
        n += 1
    return root


def make_many(out, count):
    rng = random.Random(11)
    with tarfile.open(os.path.join(out, "many.tgz"), "w:gz") as t, \
            zipfile.ZipFile(os.path.join(out, "many.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        def folder(name):
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            t.addfile(info)
            z.writestr(name + "/", b"")
        folder("many")
        for i in range(count):
            if i % 500 == 0:
                folder("many/d%d" % (i // 500))
            data = php_text(rng, rng.randint(100, 400))
            info = tarfile.TarInfo("many/d%d/f%d.php" % (i // 500, i))
            info.size = len(data)
            info.mode = 0o644
            t.addfile(info, io.BytesIO(data))
            z.writestr(info.name, data)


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
    if len(sys.argv) in (3, 4, 5) and sys.argv[1] == "tree":
        shape = sys.argv[3] if len(sys.argv) >= 4 else "flat"
        scale = float(sys.argv[4]) if len(sys.argv) == 5 else 1.0
        if shape not in ("flat", "deep"):
            sys.stderr.write(__doc__)
            sys.exit(2)
        (make_deep_tree if shape == "deep" else make_tree)(sys.argv[2], scale)
        archive_tree(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "many":
        make_many(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == "big":
        make_big(sys.argv[2], int(sys.argv[3]))
    else:
        sys.stderr.write(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    main()
