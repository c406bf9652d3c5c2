// The fixture packer's item-file writer against hand-written byte tables.
#include <gtest/gtest.h>
#include <zlib.h>

#include <initializer_list>
#include <string>

#include "tools/packer/item_file_writer.h"

using packer::ItemFileNode;
using packer::ItemFileWriter;

namespace {

// Builds small item files and compares them byte for byte with tables spelled out in the tests, so
// the layout is fixed without the help of a reader. The tables show the order: leading bytes, blob
// data, the index, and last a four-byte offset of the index. The index opens with a reserved byte
// and a four-byte count, then each item has a four-byte id, a tag byte and its value, with numbers
// stored low byte first. Both sides are turned into hex text before the comparison, so a mismatch
// prints readably.
std::string B(std::initializer_list<int> bytes) {
    std::string out;
    // The list holds int because 0xff in a braced list of signed char would be a narrowing error.
    // The cast keeps the low eight bits.
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up give an index from 0 to 15; 0xe8
    // becomes "e8 ".
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
        out.push_back(' ');
    }
    return out;
}

#define EXPECT_BYTES(expected, actual) EXPECT_EQ(Hex(expected), Hex(actual))

TEST(PackerItemFile, EmptyFileIsIndexOnly) {
    ItemFileWriter w;
    // Nine bytes: one reserved, four for a count of 0, and four for the index offset, which is 0
    // because no blob data comes first.
    EXPECT_BYTES(B({0x00, 0, 0, 0, 0, 0, 0, 0, 0}), w.Build());
}

TEST(PackerItemFile, ScalarValuesAndValuelessTypes) {
    ItemFileWriter w;
    w.Add(ItemFileNode::Int8(1000, -1));
    w.Add(ItemFileNode::Int16(7, 0x1234));
    w.Add(ItemFileNode::Int32(0x01020304, -2));
    w.Add(ItemFileNode::Text(4, "ab"));
    w.Add(ItemFileNode::None(5));
    w.Add(ItemFileNode::RawType(6, 7));
    // Id 1000 is 0x3e8 and so appears as e8 03 00 00. The last two items end at their tag byte, so
    // a wrongly added value would shift everything after it.
    const std::string expected =
        B({0x00, 6, 0, 0, 0}) +                                   // reserved, top count
        B({0xe8, 0x03, 0, 0, 0x01, 0xff}) +                       // int8 -1
        B({7, 0, 0, 0, 0x02, 0x34, 0x12}) +                       // int16
        B({4, 3, 2, 1, 0x03, 0xfe, 0xff, 0xff, 0xff}) +           // int32 -2
        B({4, 0, 0, 0, 0x04, 2, 0, 0, 0}) + "ab" +                // text
        B({5, 0, 0, 0, 0x00}) +                                   // no value
        B({6, 0, 0, 0, 0x07}) +                                   // unknown type 7
        B({0, 0, 0, 0});                                          // index offset
    EXPECT_BYTES(expected, w.Build());
}

TEST(PackerItemFile, BlobsComeFirstAndChildListsCarryTheirCount) {
    ItemFileWriter w;
    ItemFileNode script = ItemFileNode::List(1004);
    script.Add(ItemFileNode::BlobStored(1, "XYZ")).Add(ItemFileNode::Text(2, "p"));
    w.Add(script);
    w.Add(ItemFileNode::List(9));                 // empty list: bit 7 and count 0
    w.Add(ItemFileNode::Blob(8, 2, "QQ"));        // method 2 in tag bits 5-6
    // With both a value and children, the child count stands between tag and value: 0x81, then 1
    // as two bytes, then the value 0x01, and only then the child.
    w.Add(ItemFileNode::Int8(3, 1).Add(ItemFileNode::Text(0, "")));  // value and children
    // Blob data is gathered from nested and top-level nodes alike: XYZ at 0, QQ at 3, index at 5.
    // Tag 0x45 is blob type 5 plus method 2 shifted left by five (0x40).
    const std::string expected =
        std::string("XYZQQ") +
        B({0x00, 4, 0, 0, 0}) +
        B({0xec, 0x03, 0, 0, 0x80, 2, 0}) +
        B({1, 0, 0, 0, 0x05, 0, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}) +
        B({2, 0, 0, 0, 0x04, 1, 0, 0, 0}) + "p" +
        B({9, 0, 0, 0, 0x80, 0, 0}) +
        B({8, 0, 0, 0, 0x45, 3, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0}) +
        B({3, 0, 0, 0, 0x81, 1, 0, 0x01}) +
        B({0, 0, 0, 0, 0x04, 0, 0, 0, 0}) +
        B({5, 0, 0, 0});
    EXPECT_BYTES(expected, w.Build());
}

TEST(PackerItemFile, ZlibBlobIsOneStreamAfterLeadingBytes) {
    const std::string data = "hello hello hello hello";
    ItemFileWriter w;
    w.SetLeadingBytes("JUNK");
    w.Add(ItemFileNode::BlobZlib(1015, data));
    const std::string file = w.Build();
    // The expected bytes come from the packer's own compressor, so this part checks only
    // placement. The uncompress call below checks the stream itself.
    const std::string stored = packer::ZlibCompress(data);
    const uint32_t n = static_cast<uint32_t>(stored.size());
    // Offsets count from the start of the file, leading bytes included: the blob is at 4 and the
    // index at 4 + n. The table writes two bytes of each, enough while they stay below 65536.
    const uint32_t index = 4 + n;
    const std::string expected =
        "JUNK" + stored + B({0x00, 1, 0, 0, 0}) +
        B({0xf7, 0x03, 0, 0, 0x25, 4, 0, 0, 0}) +
        B({int(n & 0xff), int(n >> 8), 0, 0, int(data.size()), 0, 0, 0}) +
        B({int(index & 0xff), int(index >> 8), 0, 0});
    EXPECT_BYTES(expected, file);

    // The stored bytes are a real RFC 1950 stream of the data.
    ASSERT_EQ(0x78, static_cast<unsigned char>(file[4]));
    std::string inflated(data.size(), '\0');
    // uncompress takes the buffer size in length and puts the real size there. Data longer than
    // the original would not fit and would fail the Z_OK check.
    uLongf length = inflated.size();
    ASSERT_EQ(Z_OK, uncompress(reinterpret_cast<Bytef*>(&inflated[0]), &length,
                               reinterpret_cast<const Bytef*>(file.data() + 4), n));
    EXPECT_EQ(data, inflated.substr(0, length));
}

TEST(PackerItemFile, DamageKnobsWriteWhatTheTestAsks) {
    ItemFileWriter w;
    w.SetReservedByte(0xAA);
    w.SetTopCountOverride(0x7fffffff);
    w.SetIndexOffsetOverride(0xfffffff0);

    ItemFileNode longText = ItemFileNode::Text(1, "abc");
    // An override changes only the number written: the length says 1000 (e8 03 00 00) while the
    // three bytes of "abc" follow.
    longText.textLengthOverride = 1000;
    w.Add(longText);

    ItemFileNode list = ItemFileNode::List(2);
    list.Add(ItemFileNode::Int8(0, 1));
    list.childCountOverride = 0xffff;
    w.Add(list);

    ItemFileNode blob = ItemFileNode::BlobStored(3, "data");
    // The false offset does not move the real data: the next blob is still recorded at 4, right
    // after "data".
    blob.blobOffsetOverride = 7;
    blob.blobStoredSizeOverride = 99;
    blob.blobUnpackedSizeOverride = 2;
    w.Add(blob);

    ItemFileNode tagged = ItemFileNode::Int8(4, 5);
    tagged.tagOverride = 0x07;  // says "no value" while the value byte is still written
    w.Add(tagged);

    ItemFileNode broken = ItemFileNode::BlobZlib(5, "abc");
    // Replaces the compressed stream. The stored size follows the new bytes, while the unpacked
    // size is still that of "abc"; both are 3 here.
    broken.blobStoredBytes = B({0x78, 0x9c, 0xff});
    w.Add(broken);

    const std::string expected =
        std::string("data") + B({0x78, 0x9c, 0xff}) +
        B({0xaa, 0xff, 0xff, 0xff, 0x7f}) +
        B({1, 0, 0, 0, 0x04, 0xe8, 0x03, 0, 0}) + "abc" +
        B({2, 0, 0, 0, 0x80, 0xff, 0xff}) + B({0, 0, 0, 0, 0x01, 0x01}) +
        B({3, 0, 0, 0, 0x05, 7, 0, 0, 0, 99, 0, 0, 0, 2, 0, 0, 0}) +
        B({4, 0, 0, 0, 0x07, 0x05}) +
        B({5, 0, 0, 0, 0x25, 4, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0}) +
        B({0xf0, 0xff, 0xff, 0xff});
    EXPECT_BYTES(expected, w.Build());
}

TEST(PackerItemFile, TextListNumbersItsChildren) {
    ItemFileWriter w;
    w.Add(ItemFileNode::TextList(1031, {"a", "bc"}));
    // Children get their position as id, 0 and then 1. The list id 1031 is 0x407, written 07 04.
    const std::string expected =
        B({0x00, 1, 0, 0, 0}) + B({0x07, 0x04, 0, 0, 0x80, 2, 0}) +
        B({0, 0, 0, 0, 0x04, 1, 0, 0, 0}) + "a" +
        B({1, 0, 0, 0, 0x04, 2, 0, 0, 0}) + "bc" + B({0, 0, 0, 0});
    EXPECT_BYTES(expected, w.Build());
}

}  // namespace
