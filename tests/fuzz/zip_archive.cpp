// Walks a zip archive made of the fuzz input, lying inside a larger file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "engine/archive/zip_archive.h"
#include "tests/fuzz/scratch_file.h"

// Puts the input between two runs of 37 junk bytes, opens that window as a zip and reads and then
// skips each entry, for fewer than 10000 entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t junk = 37;
    if (!fuzz::WriteScratch(std::string(reinterpret_cast<const char*>(data), size), junk))
        return 0;

    ZipPackageReader reader;
    if (!reader.OpenSection(fuzz::ScratchFile(), junk, size))
        return 0;
    ArchiveEntry entry;
    char buffer[4096];
    int count = 0;
    while (reader.NextEntry(entry) && ++count < 10000) {
        if (ArchiveEntryStream* stream = reader.CurrentEntryStream()) {
            int n;
            long total = 0;
            // Stops near 16 MiB per entry, so that a small input inflating hugely cannot hold up
            // the run.
            while ((n = stream->Read(buffer, sizeof buffer)) > 0 && total < (16 << 20))
                total += n;
        }
        reader.SkipEntry(entry);
    }
    reader.Close();
    return 0;
}
