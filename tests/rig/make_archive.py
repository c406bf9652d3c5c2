#!/usr/bin/python3
"""Writes a zip or tar.gz archive inside a larger file, with Python's own zipfile/tarfile/gzip,
so the driver's readers are checked against an independent writer.

usage: make_archive.py DESCRIPTION.json OUTPUT
Prints "<offset> <length>" of the archive inside OUTPUT.

DESCRIPTION keys:
  format        "zip" or "tar.gz"
  tar_format    "ustar", "gnu" or "pax" (tar.gz only; default gnu)
  gzip_members  split the tar bytes into this many gzip members (default 1)
  junk_before, junk_after   bytes of filler around the archive (default 0)
  after_hex     bytes written after the junk (e.g. another archive the reader must not see)
  count         add this many small files "many/f00000.txt" ... with text "entry <i>\\n"
  tar_flip      index into the uncompressed tar whose byte is inverted before compression
  body_flip     index into the archive (negative: from its end) whose byte is inverted
  body_truncate bytes cut off the archive's end
  zip_break_cd  spoil the signature of the first central-directory record
  entries       list of {name, type (file|dir|symlink|hardlink|fifo|chr), data_hex | size+seed,
                mode, link, stored (zip), no_mode (zip)}
"""
import gzip
import io
import json
import sys
import tarfile
import zipfile


def pattern(size, seed):
    # Same sequence as PatternBytes in the tests.
    return bytes(((i * 131 + seed * 7 + (i >> 9)) & 0xFF) for i in range(size))


def data_of(entry):
    if "data_hex" in entry:
        return bytes.fromhex(entry["data_hex"])
    if "size" in entry:
        return pattern(entry["size"], entry.get("seed", 1))
    return b""


def make_zip(desc):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for e in desc.get("entries", []):
            info = zipfile.ZipInfo(e["name"], date_time=(2020, 1, 2, 3, 4, 6))
            # No mode: written as on MS-DOS, whose attributes carry no Unix bits.
            info.create_system = 0 if e.get("no_mode") else 3
            kind = e.get("type", "file")
            mode = e.get("mode", 0o755 if kind == "dir" else 0o644)
            type_bits = {"file": 0o100000, "dir": 0o040000, "symlink": 0o120000}[kind]
            info.external_attr = 0 if e.get("no_mode") else ((type_bits | mode) << 16)
            if kind == "dir":
                info.external_attr |= 0x10
            info.compress_type = zipfile.ZIP_STORED if e.get("stored") or kind == "dir" else zipfile.ZIP_DEFLATED
            payload = e.get("link", "").encode() if kind == "symlink" else data_of(e)
            z.writestr(info, payload)
        for i in range(desc.get("count", 0)):
            info = zipfile.ZipInfo("many/f%05d.txt" % i, date_time=(2020, 1, 2, 3, 4, 6))
            info.external_attr = (0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED
            z.writestr(info, ("entry %d\n" % i).encode())
    return out.getvalue()


def make_tar_gz(desc):
    fmt = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}[
        desc.get("tar_format", "gnu")]
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=fmt) as t:
        for e in desc.get("entries", []):
            info = tarfile.TarInfo(e["name"])
            info.mtime = 1577934246
            kind = e.get("type", "file")
            info.mode = e.get("mode", 0o755 if kind == "dir" else 0o644)
            payload = None
            if kind == "file":
                payload = data_of(e)
                info.size = len(payload)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e["link"]
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e["link"]
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            elif kind == "chr":
                info.type = tarfile.CHRTYPE
                info.devmajor, info.devminor = 1, 3
            t.addfile(info, io.BytesIO(payload) if payload is not None else None)
        for i in range(desc.get("count", 0)):
            payload = ("entry %d\n" % i).encode()
            info = tarfile.TarInfo("many/f%05d.txt" % i)
            info.size = len(payload)
            t.addfile(info, io.BytesIO(payload))
    tar_bytes = raw.getvalue()
    if "tar_flip" in desc:
        b = bytearray(tar_bytes)
        b[desc["tar_flip"]] ^= 0xFF
        tar_bytes = bytes(b)
    members = max(1, desc.get("gzip_members", 1))
    step = (len(tar_bytes) + members - 1) // members
    parts = [tar_bytes[i:i + step] for i in range(0, len(tar_bytes), step)]
    return b"".join(gzip.compress(p, mtime=0) for p in parts)


def main():
    desc = json.load(open(sys.argv[1]))
    body = make_zip(desc) if desc["format"] == "zip" else make_tar_gz(desc)
    if desc.get("zip_break_cd"):
        at = body.find(b"PK\x01\x02")
        body = body[:at] + b"XX" + body[at + 2:]
    if "body_flip" in desc:
        b = bytearray(body)
        b[desc["body_flip"]] ^= 0xFF
        body = bytes(b)
    if desc.get("body_truncate"):
        body = body[:-desc["body_truncate"]]
    before = pattern(desc.get("junk_before", 0), 99)
    after = pattern(desc.get("junk_after", 0), 98) + bytes.fromhex(desc.get("after_hex", ""))
    with open(sys.argv[2], "wb") as f:
        f.write(before + body + after)
    print(len(before), len(body))


if __name__ == "__main__":
    main()
