/*
 * Assembles an installation file in memory and writes it to disk. Setters fill the stub and three
 * sections in whatever order; Build then joins them and appends four little-endian offsets taken
 * from Layout, so the offsets follow the sections' final sizes. The damage settings act only
 * inside Build, which leaves Layout describing the undamaged file.
 */
#include "tools/packer/installation_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "tools/packer/item_file_writer.h"

namespace packer {

namespace {

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void InstallationWriter::SetPseudoRandomStub(size_t size, uint32_t seed) {
    stub_.assign(size, '\0');
    // Xorshift maps zero to zero forever, so a zero seed is replaced by a nonzero constant.
    uint32_t x = seed ? seed : 0x9E3779B9u;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        stub_[i] = static_cast<char>(x >> 24);
    }
}

void InstallationWriter::SetItemFile(std::string itemFileBytes) { sectionA_ = ZlibCompress(itemFileBytes); }

void InstallationWriter::SetRawSectionA(std::string bytes) { sectionA_ = std::move(bytes); }

void InstallationWriter::OverrideTrailerWord(int index, uint32_t value) {
    if (index < 0 || index > 3) throw std::out_of_range("trailer word index");
    words_[index] = value;
}

InstallationLayout InstallationWriter::Layout() const {
    InstallationLayout l;
    // With a 100-byte stub and sections of 40, 500 and 60 bytes, t0 and t1 are 100, t2 is 140, t3
    // is 640 and size is 640 + 60 + 16 = 716.
    l.t1 = static_cast<uint32_t>(stub_.size());
    l.t0 = l.t1;
    l.t2 = l.t1 + static_cast<uint32_t>(sectionA_.size());
    l.t3 = l.t2 + static_cast<uint32_t>(sectionB_.size());
    l.size = uint64_t{l.t3} + sectionC_.size() + 16;
    return l;
}

std::string InstallationWriter::Build() const {
    const InstallationLayout l = Layout();
    std::string out;
    out.reserve(l.size + trailing_.size());
    out += stub_;
    out += sectionA_;
    out += sectionB_;
    out += sectionC_;
    const uint32_t honest[4] = {l.t0, l.t1, l.t2, l.t3};
    for (int i = 0; i < 4; ++i) PutU32(out, words_[i] ? *words_[i] : honest[i]);
    out += trailing_;
    // The cut comes last, so it can remove trailing bytes, trailer and sections alike; a length
    // past the end changes nothing.
    if (truncateTo_ && *truncateTo_ < out.size()) out.resize(*truncateTo_);
    return out;
}

bool InstallationWriter::Write(const std::string& path, std::string* error) const {
    return WriteBytesToFile(path, Build(), error);
}

bool WriteBytesToFile(const std::string& path, const std::string& bytes, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may fail only when flushed, so the close result counts too.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace packer
