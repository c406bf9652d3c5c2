#pragma once
// MD5 for the packaged configuration-file digests, and the MD4 variant that names a
// remembered install target. Both work on the original bytes of a text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <wx/string.h>

// 32 upper-case hexadecimal digits naming one install target (its group in the state store).
using TargetIdentity = wxString;

// MD5 (RFC 1321) of the bytes into 16 bytes.
void Md5Digest(const void* data, size_t length, unsigned char out[16]);
// Convenience: lower-case hex MD5 of a byte string.
std::string Md5HexLower(const std::string& bytes);

// 32 hexadecimal digits, two per byte, high nibble first, bytes in order.
wxString HexDigestLower(const unsigned char digest[16]);
wxString HexDigestUpper(const unsigned char digest[16]);

// MD4 with every 32-bit word of every block (padding blocks too) read big-endian.
// The bit count is kept as 8 bytes, least significant first.
struct Md4State {
    uint32_t a = 0, b = 0, c = 0, d = 0;
    unsigned char bitCount[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    bool done = false;
};

void Md4Init(Md4State& state);
// Feeds a full 64-byte block (bitCount 512) or, once at the end, the last fewer than 512 bits,
// which finishes the digest (bitCount 0 finishes it too).
void Md4Update(Md4State& state, const unsigned char* block, unsigned bitCount);
// One compression of a 64-byte block.
void Md4Block(Md4State& state, const unsigned char block[64]);
// A, B, C, D, each least significant byte first.
void Md4Result(const Md4State& state, unsigned char out[16]);

// The whole variant over a byte string, as upper-case hex.
wxString Md4VariantHexUpper(const std::string& bytes);
