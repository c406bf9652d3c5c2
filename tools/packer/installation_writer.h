// Writer of installation executables: stub, section A (the item file as
// one zlib stream), section B (payload archive), section C (locale tar.gz)
// and the 16-byte trailer T0..T3 (little-endian words).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace packer {

struct InstallationLayout {
    uint32_t t0 = 0;  // written as the start of section A
    uint32_t t1 = 0;  // start of section A
    uint32_t t2 = 0;  // start of section B
    uint32_t t3 = 0;  // start of section C
    uint64_t size = 0;  // length of the whole file
};

class InstallationWriter {
public:
    void SetStub(std::string bytes) { stub_ = std::move(bytes); }
    // A stub of pseudo-random bytes (same seed, same bytes).
    void SetPseudoRandomStub(size_t size, uint32_t seed = 1);
    // Item file bytes; compressed into section A as one zlib stream.
    void SetItemFile(std::string itemFileBytes);
    // Section A exactly as given (no compression), e.g. a broken zlib stream.
    void SetRawSectionA(std::string bytes);
    void SetPayload(std::string archiveBytes) { sectionB_ = std::move(archiveBytes); }
    void SetLocaleArchive(std::string tarGzBytes) { sectionC_ = std::move(tarGzBytes); }

    // Damage knobs.
    void OverrideTrailerWord(int index, uint32_t value);  // index 0..3
    void SetTruncateTo(size_t length) { truncateTo_ = length; }  // cut the whole file
    void SetTrailingBytes(std::string bytes) { trailing_ = std::move(bytes); }  // after the trailer

    const std::string& SectionA() const { return sectionA_; }
    InstallationLayout Layout() const;  // the honest layout (before overrides and cuts)
    std::string Build() const;
    bool Write(const std::string& path, std::string* error = nullptr) const;

private:
    std::string stub_;
    std::string sectionA_;
    std::string sectionB_;
    std::string sectionC_;
    std::string trailing_;
    std::optional<uint32_t> words_[4];
    std::optional<size_t> truncateTo_;
};

// Writes bytes to a file (created or emptied); false with a message on failure.
bool WriteBytesToFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

}  // namespace packer
