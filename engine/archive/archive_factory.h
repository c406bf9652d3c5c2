#pragma once
// Choosing the reader for an archive kind, and detecting the kind of a section.
#include <cstdint>
#include <memory>
#include <string>

#include "package/archive.h"

// A new, closed reader: ZipPackageReader for ArchiveKindZip, TarGzPackageReader for
// ArchiveKindGzip, nullptr for anything else (nothing to read).
std::unique_ptr<archive> MakeArchiveReader(int archiveKind);

// The kind of the archive at [offset, offset + length) of path from its first two bytes:
// ArchiveKindGzip for 1F 8B, ArchiveKindZip for "PK", ArchiveKindNone for anything else.
// `fallback` is returned unchanged when the section is shorter than 2 bytes or unreadable.
int DetectArchiveKindOfSection(const std::string& path, std::int64_t offset, std::int64_t length,
                               int fallback = ArchiveKindNone);
