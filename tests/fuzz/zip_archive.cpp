// Walks a zip archive made of the fuzz input, lying inside a larger file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/zip_archive.h"

namespace {
std::string ScratchFile() {
    static std::string path = [] {
        char name[] = "/tmp/fuzz_zip_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string junk(37, 'J');
    std::string path = ScratchFile();
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(junk.data(), 1, junk.size(), f);
    fwrite(data, 1, size, f);
    fwrite(junk.data(), 1, junk.size(), f);
    fclose(f);

    ZipPackageReader reader;
    if (!reader.OpenSection(path, junk.size(), size))
        return 0;
    ArchiveEntry entry;
    char buffer[4096];
    int count = 0;
    while (reader.NextEntry(entry) && ++count < 10000) {
        if (ArchiveEntryStream* stream = reader.CurrentEntryStream()) {
            int n;
            long total = 0;
            while ((n = stream->Read(buffer, sizeof buffer)) > 0 && total < (16 << 20))
                total += n;
        }
        reader.SkipEntry(entry);
    }
    reader.Close();
    return 0;
}
