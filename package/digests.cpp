/*
 * Computes MD5 and an MD4 variant and turns the 16 result bytes into hex text. Both cut the
 * message into 64-byte blocks, mix each block into four 32-bit words, and close with a 0x80 mark,
 * zeros and the message length in bits. MD5 does this in one call, whereas the MD4 side keeps its
 * words and bit count in a Md4State that must go through Md4Init, then Md4Update, then Md4Result.
 */
#include "package/digests.h"

#include <cstring>

#include "package/text_bytes.h"

namespace {

// n must lie between 1 and 31, because a shift by 32 is undefined; the shift tables here stay
// between 3 and 23.
inline uint32_t Rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// ---- MD5 (RFC 1321) -------------------------------------------------------------------

const uint32_t kMd5K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Indexed by step number: each row of sixteen belongs to one round and repeats its four shifts.
const unsigned kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

void Md5Compress(uint32_t h[4], const unsigned char* block)
{
    uint32_t m[16];
    // Words are put together byte by byte, lowest byte first, so the result does not depend on the
    // machine's byte order or on the alignment of block.
    for (int i = 0; i < 16; ++i)
        m[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 |
               uint32_t(block[i * 4 + 2]) << 16 | uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            // Each round visits all sixteen words in its own order: step 16 takes word 81 % 16 = 1
            // and step 17 takes word 86 % 16 = 6.
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + Rotl(a + f + kMd5K[i] + m[g], kMd5Shift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the old state rather than replacing it, which chains each
    // block to those before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
}

void PutLittle(uint32_t value, unsigned char* out)
{
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

wxString HexDigest(const unsigned char digest[16], const char* digits)
{
    wxString out;
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0xaf gives digit 10 and then digit 15, "af" with
        // the lower-case set.
        out.append(1, wxUniChar(digits[digest[i] >> 4]));
        out.append(1, wxUniChar(digits[digest[i] & 15]));
    }
    return out;
}

// ---- MD4 rounds (RFC 1320) ----------------------------------------------------------

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }

} // namespace

void Md5Digest(const void* data, size_t length, unsigned char out[16])
{
    uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    size_t whole = length / 64;
    for (size_t i = 0; i < whole; ++i)
        Md5Compress(h, bytes + i * 64);

    unsigned char tail[128] = {0};
    size_t rest = length % 64;
    // Skipping the copy when nothing is left over also keeps a null data pointer with length 0
    // away from memcpy.
    if (rest)
        std::memcpy(tail, bytes + whole * 64, rest);
    tail[rest] = 0x80;
    // The mark and the 8 length bytes must fit behind the rest: 55 left-over bytes fill exactly
    // one block (55 + 1 + 8 = 64), while 56 need a second one.
    size_t tailLength = rest < 56 ? 64 : 128;
    uint64_t bits = static_cast<uint64_t>(length) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tailLength - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
    for (size_t off = 0; off < tailLength; off += 64)
        Md5Compress(h, tail + off);
    for (int i = 0; i < 4; ++i)
        PutLittle(h[i], out + i * 4);
}

std::string Md5HexLower(const std::string& bytes)
{
    unsigned char digest[16];
    Md5Digest(bytes.data(), bytes.size(), digest);
    return WxToBytes(HexDigestLower(digest));
}

wxString HexDigestLower(const unsigned char digest[16])
{
    return HexDigest(digest, "0123456789abcdef");
}

wxString HexDigestUpper(const unsigned char digest[16])
{
    return HexDigest(digest, "0123456789ABCDEF");
}

void Md4Init(Md4State& state)
{
    state.a = 0x67452301;
    state.b = 0xefcdab89;
    state.c = 0x98badcfe;
    state.d = 0x10325476;
    std::memset(state.bitCount, 0, sizeof state.bitCount);
    state.done = false;
}

void Md4Block(Md4State& state, const unsigned char block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)  // big-endian words: the variant's one difference from MD4
        x[i] = uint32_t(block[i * 4]) << 24 | uint32_t(block[i * 4 + 1]) << 16 |
               uint32_t(block[i * 4 + 2]) << 8 | uint32_t(block[i * 4 + 3]);

    uint32_t a = state.a, b = state.b, c = state.c, d = state.d;
    static const unsigned r1[4] = {3, 7, 11, 19};
    // Each step changes one word and rotates the roles of the four, so after sixteen steps every
    // word has been updated four times.
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rotl(a + F(b, c, d) + x[i], r1[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const unsigned r2[4] = {3, 5, 9, 13};
    static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rotl(a + G(b, c, d) + x[o2[i]] + 0x5a827999u, r2[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    static const unsigned r3[4] = {3, 9, 11, 15};
    static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (int i = 0; i < 16; ++i) {
        uint32_t t = Rotl(a + H(b, c, d) + x[o3[i]] + 0x6ed9eba1u, r3[i % 4]);
        a = d; d = c; c = b; b = t;
    }
    state.a += a;
    state.b += b;
    state.c += c;
    state.d += d;
}

// A count of 512 adds a full block and leaves the message open; a smaller count, even 0, pads and
// finishes it. Only the last call may therefore be short, and a message that fills its blocks
// exactly still needs a closing call with 0.
void Md4Update(Md4State& state, const unsigned char* block, unsigned bitCount)
{
    if (bitCount == 0 && state.done)
        return;
    if (bitCount > 512)
        bitCount = 512;

    // The running length is kept as 8 bytes, lowest first, so that it can be copied unchanged into
    // the final block.
    uint64_t count = 0;
    for (int i = 0; i < 8; ++i)
        count |= uint64_t(state.bitCount[i]) << (8 * i);
    count += bitCount;
    for (int i = 0; i < 8; ++i)
        state.bitCount[i] = static_cast<unsigned char>(count >> (8 * i));

    if (bitCount == 512) {
        Md4Block(state, block);
        return;
    }

    unsigned char work[64] = {0};
    unsigned bytes = (bitCount + 7) / 8;
    if (bytes)
        std::memcpy(work, block, bytes);
    unsigned char mark = static_cast<unsigned char>(0x80u >> (bitCount % 8));
    unsigned pos = bitCount / 8;
    // Sets the bit after the message and clears those below it. With 5 bits of 0xFF the mark is
    // 0x04 and the byte becomes 0xFC; with whole bytes the mark is 0x80 in a byte of its own.
    work[pos] = static_cast<unsigned char>((work[pos] | mark) & ~(mark - 1));
    // From 448 bits on the mark lies in byte 56 or later, where the length belongs, so this block
    // goes out first and the length follows in a block of zeros.
    if (bitCount >= 448) {
        Md4Block(state, work);
        std::memset(work, 0, 56);
    }
    std::memcpy(work + 56, state.bitCount, 8);
    Md4Block(state, work);
    state.done = true;
}

// The words are a finished digest only after the closing short Md4Update; before that they are an
// intermediate state.
void Md4Result(const Md4State& state, unsigned char out[16])
{
    PutLittle(state.a, out);
    PutLittle(state.b, out + 4);
    PutLittle(state.c, out + 8);
    PutLittle(state.d, out + 12);
}

wxString Md4VariantHexUpper(const std::string& bytes)
{
    Md4State state;
    Md4Init(state);
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t whole = bytes.size() / 64;
    for (size_t i = 0; i < whole; ++i)
        Md4Update(state, data + i * 64, 512);
    // Runs for every length: 64 bytes give one full block and then this call with 0 bits, which
    // adds the padding block.
    Md4Update(state, data + whole * 64, static_cast<unsigned>((bytes.size() % 64) * 8));
    unsigned char digest[16];
    Md4Result(state, digest);
    return HexDigestUpper(digest);
}
