// SHA-256 against the FIPS 180 examples and against the system's sha256sum on lengths around
// the block and padding edges, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "package/sha256.h"
#include "tests/rig/process.h"

TEST(Sha256, Fips180Examples)
{
    const struct {
        std::string text;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
         "nopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, Sha256HexLower(c.text)) << "length " << c.text.size();
}

// Uses the system tool as an independent reference, then checks that one Update sequence in pieces
// gives the same digest as hashing the whole text at once.
TEST(Sha256, MatchesSha256sumAcrossBlockEdgesAndPieces)
{
    const std::string dir = rig::MakeTempDir("sha256");
    std::string data;
    // The shift keeps the data from repeating every 256 bytes: bytes 32 and 288 would both be 224,
    // but come out as 225 and 233.
    for (int i = 0; i < 70000; ++i)
        data.push_back(static_cast<char>((i * 7919 + (i >> 5)) & 0xFF));
    // Padding adds one byte and an 8-byte length, so 55 bytes just fill a 64-byte block (55+1+8)
    // and 56 need a second; 119 and 120 are the same edge one block later.
    for (size_t length : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 4097u, 70000u}) {
        const std::string bytes = data.substr(0, length);
        const std::string path = dir + "/data";
        rig::WriteFile(path, bytes);
        ASSERT_EQ(0, rig::RunCommand({"sh", "-c", "sha256sum '" + path + "' > '" + path + ".sum'"}, 10000));
        const std::string expected = rig::ReadFile(path + ".sum").substr(0, 64);
        EXPECT_EQ(expected, Sha256HexLower(bytes)) << "length " << length;

        Sha256 pieces;
        // Steps run 1, 4, 13, 40, 24, 73, so pieces start at odd offsets, cross block edges and
        // can exceed a block. The position advances before the step changes, and min cuts the last
        // piece: at length 55 the fourth is 37 bytes, not 40.
        for (size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 97 + 1)
            pieces.Update(bytes.data() + at, std::min(step, bytes.size() - at));
        EXPECT_EQ(expected, pieces.FinishHex()) << "pieces, length " << length;
    }
    rig::RemoveTree(dir);
}
