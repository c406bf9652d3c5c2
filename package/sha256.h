#pragma once
// SHA-256 (FIPS 180-4) of byte strings: the check of a downloaded loader package against the
// digest the download service announced. Streamed, so a large file need not be held whole.
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t length);
    // The 32-byte digest; the object is finished afterwards (Update is ignored).
    void Finish(unsigned char out[32]);
    // 64 lower-case hexadecimal digits.
    std::string FinishHex();

private:
    void Block(const unsigned char block[64]);

    uint32_t state_[8];
    unsigned char buffer_[64];
    size_t buffered_ = 0;
    uint64_t totalBytes_ = 0;
    bool finished_ = false;
};

// Lower-case hex SHA-256 of the bytes.
std::string Sha256HexLower(const std::string& bytes);

// True for exactly 64 hexadecimal digits (either case).
bool IsSha256Hex(const std::string& text);
