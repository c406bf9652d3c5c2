#include "engine/archive/archive_factory.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "engine/archive/tar_gz_archive.h"
#include "engine/archive/zip_archive.h"

std::unique_ptr<archive> MakeArchiveReader(int archiveKind)
{
    switch (archiveKind) {
    case ArchiveKindZip:
        return std::make_unique<ZipPackageReader>();
    case ArchiveKindGzip:
        return std::make_unique<TarGzPackageReader>();
    default:
        return nullptr;
    }
}

int DetectArchiveKindOfSection(const std::string& path, std::int64_t offset, std::int64_t length, int fallback)
{
    if (length < 2 || offset < 0)
        return fallback;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fallback;
    unsigned char magic[2];
    ssize_t got = ::pread(fd, magic, 2, offset);
    ::close(fd);
    if (got != 2)
        return fallback;
    if (magic[0] == 0x1f && magic[1] == 0x8b)
        return ArchiveKindGzip;
    if (magic[0] == 'P' && magic[1] == 'K')
        return ArchiveKindZip;
    return ArchiveKindNone;
}
