/*
 * Checks the digest functions against fixed values and pins down which parts of an install target
 * make up its identity. The MD5 and MD4-variant tests use lengths around the padding edges, where
 * block handling changes. The identity test takes Md4VariantHexUpper as its reference, so it
 * relies on the variant's own tests for the digest values and adds only what text is digested.
 */
#include <gtest/gtest.h>

#include <string>

#include "package/digests.h"
#include "package/install_target.h"
#include "package/text_bytes.h"

namespace {

// Takes the route through the raw 16 bytes and HexDigestLower, which gives Md5HexLower something
// separate to be compared with. The size is passed along, so a NUL inside the text does not end
// it.
std::string Md5Hex(const std::string& text)
{
    unsigned char digest[16];
    Md5Digest(text.data(), text.size(), digest);
    return WxToBytes(HexDigestLower(digest));
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    // The last two texts are 62 and 80 bytes long and both need two blocks: 62 leaves no room for
    // the padding byte and the 8-byte length, and 80 is longer than a block by itself.
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << "text: " << c.text;
}

TEST(Md5, PaddingBoundariesAndRawBytes)
{
    // Lengths around the 56- and 64-byte padding edges, checked against known digests.
    EXPECT_EQ(Md5Hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // 55 bytes, one padding byte and the 8-byte length fill a block exactly (55 + 1 + 8 = 64). One
    // byte more needs a second block, and 64 bytes push the padding into a block of its own.
    EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(Md5Hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    // Bytes, not text: NUL and high bytes take part.
    std::string raw("\x00\xff\x80", 3);
    EXPECT_EQ(Md5HexLower(raw), Md5Hex(raw));
    // Fails if the leading NUL were skipped.
    EXPECT_NE(Md5Hex(raw), Md5Hex(std::string("\xff\x80", 2)));
}

TEST(HexDigest, LeadingZeroNibbleAndCase)
{
    // Printing 0x0A or the zero bytes without padding would lose digits, which the length of 32
    // and the start "0ab1" both catch.
    unsigned char digest[16] = {0x0A, 0xB1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    wxString lower = HexDigestLower(digest);
    EXPECT_EQ(lower.length(), 32u);
    EXPECT_TRUE(lower.StartsWith("0ab1"));
    EXPECT_TRUE(lower.EndsWith("ff"));
    EXPECT_EQ(HexDigestUpper(digest), lower.Upper());
}

TEST(Md4Variant, PublishedValues)
{
    // The comparison is exact, so the expected values are in upper case. The 70-byte text puts six
    // bytes into a second block, and the 64-byte value is the one the streaming test has to reach
    // as well.
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "4712B8F44C9D6FB041E2779AD244D6FE"},
        {"", "533BB7E5866E52F63B9ACCB31401D77F"},
        {std::string(55, 'a'), "AEAB2B70CA1135F3A41785FC47A4E9FC"},
        {std::string(56, 'a'), "271788B1CE8BE0B18CDE9801D3234C79"},
        {std::string(64, 'a'), "12E37F1869666B45DDC77E9DF628A2F0"},
        {std::string(70, 'a'), "A84BFBB0A90C0917AF6A5712888E69CE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Md4VariantHexUpper(c.text), c.digest) << "length " << c.text.size();
    // Plain RFC 1320 MD4 of "abc" must not come out.
    EXPECT_NE(Md4VariantHexUpper("abc"), "A448017AAF21D8525FC10AE87AA6729D");
}

TEST(Md4Variant, StreamingFormMatchesAndFinishesOnce)
{
    std::string text(64, 'a');
    Md4State state;
    Md4Init(state);
    // The length is given in bits: 64 bytes are 512. A full block does not finish the state, so a
    // text that ends on a block edge needs the empty update that follows.
    Md4Update(state, reinterpret_cast<const unsigned char*>(text.data()), 512);
    EXPECT_FALSE(state.done);
    Md4Update(state, nullptr, 0);  // a multiple of 64: bit count 0 still finishes
    EXPECT_TRUE(state.done);
    unsigned char first[16];
    Md4Result(state, first);
    Md4Update(state, nullptr, 0);  // finished: no further change
    unsigned char again[16];
    Md4Result(state, again);
    EXPECT_EQ(HexDigestUpper(first), "12E37F1869666B45DDC77E9DF628A2F0");
    EXPECT_EQ(HexDigestUpper(again), HexDigestUpper(first));
    // The bit count is kept least significant byte first.
    EXPECT_EQ(state.bitCount[0], 0x00);
    // 512 is 0x0200, so the low byte is 0x00 and the next one 0x02. This also shows that the two
    // empty updates left the count alone.
    EXPECT_EQ(state.bitCount[1], 0x02);
}

TEST(TargetIdentity, TextAndWhatTakesPart)
{
    InstallTarget local;
    local.localDir = "C:\\www";
    local.packageFolder = "blog";
    // The folder goes in as given, with its backslash kept, and is joined to the package folder by
    // a forward slash.
    EXPECT_EQ(local.GetIdentityText(), "C:\\www/blog");
    EXPECT_EQ(local.GetIdentity(), Md4VariantHexUpper("C:\\www/blog"));
    EXPECT_EQ(local.GetIdentity().length(), 32u);
    EXPECT_EQ(local.GetIdentity(), local.GetIdentity().Upper());

    local.packageFolder.clear();
    // The slash stays when the package folder is empty; the expected text in the last check of
    // this test ends with one for the same reason.
    EXPECT_EQ(local.GetIdentityText(), "C:\\www/");

    InstallTarget remote;
    remote.remote = true;
    remote.ftpUser = "joe";
    remote.ftpHost = "ftp.example.com";
    remote.ftpFolder = "www";
    remote.packageFolder = "blog";
    remote.ftpPassword = "one";
    remote.ftpPort = 21;
    EXPECT_EQ(remote.GetIdentityText(), "ftp://joe@ftp.example.com/www/blog");

    InstallTarget other = remote;  // password, port, web address and work folder take no part
    other.ftpPassword = "two";
    other.ftpPort = 2121;
    other.webAddress = "http://elsewhere/";
    other.workFolderPath = "blog/qtz-work-dir-1";
    EXPECT_EQ(other.GetIdentity(), remote.GetIdentity());

    // Starting again from remote leaves the host as the single difference, so the changed identity
    // can come from nothing else.
    other = remote;
    other.ftpHost = "FTP.example.com";  // letter case counts
    EXPECT_NE(other.GetIdentity(), remote.GetIdentity());

    // Package bytes go in as bytes (no re-encoding of high bytes).
    InstallTarget bytes;
    // The byte 0xE9 followed by nothing is not valid UTF-8, so a conversion to or from UTF-8 on
    // the way would change the digested bytes and the result.
    bytes.localDir = BytesToWx("/srv/caf\xe9");
    EXPECT_EQ(bytes.GetIdentity(), Md4VariantHexUpper("/srv/caf\xe9/"));
}
