#!/usr/bin/python3
"""Lists a zip or tar(.gz) archive, one entry per line, for cross-checks.

usage: list_archive.py [--md5] zip|tar PATH [OFFSET LENGTH]

Line form (tab separated): name, size, mode (octal, "-" when none), type,
extra, sha256 (or with --md5, md5) of the data. Zip: type "dir" or "file", mode from the unix
external attributes, extra "sys=<made-by system>" (3 unix, 0 DOS); reading
the data checks the CRC. Tar: type file/dir/symlink/hardlink/chr/blk/fifo,
extra the link target or "major,minor", else "-"; folders end with "/".
"""
import hashlib
import io
import sys
import tarfile
import zipfile

DIGEST = hashlib.sha256


def read_window(path, offset, length):
    with open(path, "rb") as f:
        f.seek(offset)
        return f.read(length)


def list_zip(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        for info in z.infolist():
            body = z.read(info)  # checks the CRC
            mode = info.external_attr >> 16
            kind = "dir" if info.filename.endswith("/") else "file"
            print("\t".join([info.filename, str(len(body)),
                             "%o" % mode if mode else "-", kind,
                             "sys=%d" % info.create_system,
                             DIGEST(body).hexdigest()]))


TAR_TYPES = {
    tarfile.REGTYPE: "file", tarfile.AREGTYPE: "file", tarfile.DIRTYPE: "dir",
    tarfile.SYMTYPE: "symlink", tarfile.LNKTYPE: "hardlink", tarfile.CHRTYPE: "chr",
    tarfile.BLKTYPE: "blk", tarfile.FIFOTYPE: "fifo",
}


def list_tar(data):
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:*") as t:
        for m in t.getmembers():
            kind = TAR_TYPES.get(m.type, "other")
            body = b""
            if m.isfile():
                body = t.extractfile(m).read()
            if m.issym() or m.islnk():
                extra = m.linkname
            elif m.ischr() or m.isblk():
                extra = "%d,%d" % (m.devmajor, m.devminor)
            else:
                extra = "-"
            name = m.name + "/" if m.isdir() else m.name
            print("\t".join([name, str(m.size), "%o" % m.mode, kind, extra,
                             DIGEST(body).hexdigest()]))


def main(argv):
    global DIGEST
    if len(argv) > 1 and argv[1] == "--md5":
        DIGEST = hashlib.md5
        argv = argv[:1] + argv[2:]
    if len(argv) not in (3, 5) or argv[1] not in ("zip", "tar"):
        sys.stderr.write(__doc__)
        return 2
    if len(argv) == 5:
        data = read_window(argv[2], int(argv[3]), int(argv[4]))
    else:
        with open(argv[2], "rb") as f:
            data = f.read()
    if argv[1] == "zip":
        list_zip(data)
    else:
        list_tar(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
