#pragma once
// For the fuzz targets: each input is written to one scratch file per process, made with
// mkstemp (never a guessable name), optionally between junk bytes so that the readers work on a
// window inside a larger file.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzz {

inline const std::string& ScratchFile()
{
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir != nullptr && *dir == '/' ? dir : "/tmp") + "/fuzz_input_XXXXXX";
        int fd = mkstemp(&name[0]);
        if (fd < 0)
            std::abort();
        close(fd);
        return name;
    }();
    return path;
}

// Writes junk bytes of 'J', the body, and the junk again; false when the file cannot be written.
inline bool WriteScratch(const std::string& body, size_t junk = 0)
{
    FILE* f = std::fopen(ScratchFile().c_str(), "wb");
    if (f == nullptr)
        return false;
    const std::string filler(junk, 'J');
    bool ok = std::fwrite(filler.data(), 1, filler.size(), f) == filler.size() &&
              std::fwrite(body.data(), 1, body.size(), f) == body.size() &&
              std::fwrite(filler.data(), 1, filler.size(), f) == filler.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace fuzz
