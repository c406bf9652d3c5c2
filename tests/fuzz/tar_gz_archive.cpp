// Walks a tar.gz archive lying inside a larger file. The input is gzip-compressed first (so the
// fuzzer reaches the tar headers); an input starting with 1F 8B is taken as gzip bytes as is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "engine/archive/tar_gz_archive.h"
#include "tests/fuzz/scratch_file.h"

namespace {
std::string Gzip(const uint8_t* data, size_t size) {
    z_stream zs{};
    if (deflateInit2(&zs, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        abort();
    std::string out(deflateBound(&zs, size) + 32, '\0');
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string body = size >= 2 && data[0] == 0x1f && data[1] == 0x8b
                           ? std::string(reinterpret_cast<const char*>(data), size)
                           : Gzip(data, size);
    const size_t junk = 41;
    if (!fuzz::WriteScratch(body, junk))
        return 0;

    TarGzPackageReader reader;
    if (!reader.OpenSection(fuzz::ScratchFile(), junk, body.size()))
        return 0;
    ArchiveEntry entry;
    char buffer[700];
    int count = 0;
    while (reader.NextEntry(entry) && ++count < 10000) {
        if (count % 2) {
            if (ArchiveEntryStream* stream = reader.CurrentEntryStream()) {
                int n;
                while ((n = stream->Read(buffer, sizeof buffer)) > 0) {
                }
            }
        } else {
            reader.SkipEntry(entry);
        }
    }
    reader.Close();
    return 0;
}
