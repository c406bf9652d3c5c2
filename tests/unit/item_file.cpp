// The package item file reader: every value type and nesting read back from files written by
// the fixture packer, blob reads, and damaged files that must be rejected quickly.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "package/item_file.h"
#include "package/memory_byte_stream.h"
#include "tests/rig/process.h"
#include "tools/packer/item_file_writer.h"

using packer::ItemFileNode;
using packer::ItemFileWriter;

namespace {

class ItemFileTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = rig::MakeTempDir("item_file"); }
    void TearDown() override { rig::RemoveTree(dir_); }

    // Writes the bytes to a fresh file and opens it.
    void OpenBytes(CItemFile& file, const std::string& bytes)
    {
        std::string path = dir_ + "/items" + std::to_string(counter_++);
        rig::WriteFile(path, bytes);
        ASSERT_TRUE(file.Open(path));
    }

    std::string dir_;
    int counter_ = 0;
};

static_assert(std::is_same_v<decltype(std::declval<CItemFile&>().get_item(0)), const ItemNode&>,
              "look-ups hand out the shared empty node read-only");
static_assert(std::is_same_v<decltype(std::declval<ItemNode&>().get_value(0)), const ItemValue&>,
              "look-ups hand out the shared empty value read-only");

TEST_F(ItemFileTest, ReadsEveryValueTypeAndNesting)
{
    ItemFileWriter w;
    w.Add(ItemFileNode::Int8(1, 0xFF));
    w.Add(ItemFileNode::Int16(2, 0xFFFF));
    w.Add(ItemFileNode::Int32(3, -123456789));
    w.Add(ItemFileNode::Int8(4, 0x7F));
    w.Add(ItemFileNode::Text(5, std::string("before\0after", 12)));
    w.Add(ItemFileNode::Text(6, ""));
    w.Add(ItemFileNode::BlobStored(7, "stored bytes"));
    w.Add(ItemFileNode::BlobZlib(8, std::string(5000, 'z') + "end"));
    ItemFileNode tree = ItemFileNode::List(9);
    ItemFileNode middle = ItemFileNode::Text(0, "middle");
    middle.Add(ItemFileNode::Int16(0, 300));
    ItemFileNode leaf = ItemFileNode::List(1);
    leaf.Add(ItemFileNode::Text(0, "leaf"));
    middle.Add(leaf);
    tree.Add(middle);
    tree.Add(ItemFileNode::Text(1, "second"));
    w.Add(tree);
    // An unknown type has no value bytes, but its children are still read.
    ItemFileNode unknown = ItemFileNode::RawType(10, 7);
    unknown.Add(ItemFileNode::Text(1, "under unknown"));
    w.Add(unknown);
    w.Add(ItemFileNode::List(11));  // child list flag with no children
    w.Add(ItemFileNode::Text(1, "duplicate id"));
    w.Add(ItemFileNode::Text(12, "last"));

    CItemFile file;
    OpenBytes(file, w.Build());
    EXPECT_EQ(file.Damage(), "");
    EXPECT_EQ(file.Nodes().size(), 13u);

    EXPECT_EQ(file.get_value(1).Type(), kItemInt8);
    EXPECT_EQ(file.get_value(1).AsInt(), -1);  // first of the two id-1 nodes
    EXPECT_EQ(file.get_value(2).AsInt(), -1);
    EXPECT_EQ(file.get_value(3).AsInt(), -123456789);
    EXPECT_EQ(file.get_value(4).AsInt(), 127);
    EXPECT_EQ(file.get_value(5).AsText(), "before");
    EXPECT_EQ(file.get_value(5).RawText(), std::string("before\0after", 12));
    EXPECT_EQ(file.get_value(6).Type(), kItemText);
    EXPECT_EQ(file.get_value(6).AsText(), "");
    EXPECT_EQ(file.get_value(12).AsText(), "last");

    // Typed reads of the wrong type give the empty readings.
    EXPECT_EQ(file.get_value(5).AsInt(), 0);
    EXPECT_EQ(file.get_value(3).AsText(), "");
    EXPECT_TRUE(file.get_value(3).AsBlobRef().IsEmpty());

    ItemBlobRef stored = file.get_value(7).AsBlobRef();
    EXPECT_EQ(stored.method, kBlobStored);
    EXPECT_EQ(stored.unpackedSize, 12);
    EXPECT_EQ(file.ReadBlob(stored), "stored bytes");
    ItemBlobRef zlib = file.get_value(8).AsBlobRef();
    EXPECT_EQ(zlib.method, kBlobZlib);
    EXPECT_LT(zlib.storedSize, zlib.unpackedSize);
    EXPECT_EQ(file.ReadBlob(zlib), std::string(5000, 'z') + "end");

    const ItemNode& top = file.get_item(9);
    EXPECT_EQ(top.ChildCount(), 2u);
    EXPECT_EQ(top.get_value(0).AsText(), "middle");
    EXPECT_EQ(top.get_item(0).get_value(0).AsInt(), 300);
    EXPECT_EQ(top.get_item(0).get_item(1).get_value(0).AsText(), "leaf");
    EXPECT_EQ(top.get_value(1).AsText(), "second");
    std::vector<const ItemNode*> elements = top.Elements();
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[1]->value.AsText(), "second");

    EXPECT_EQ(file.get_value(10).Type(), kItemNone);
    EXPECT_EQ(file.get_item(10).get_value(1).AsText(), "under unknown");

    EXPECT_FALSE(file.get_item(11).HasChildList());
    EXPECT_EQ(&file.get_item(11).get_item(0), &ItemNode::Empty());

    // Missing ids give the shared empty node and value.
    const ItemNode& missing = file.get_item(999);
    EXPECT_EQ(&missing, &ItemNode::Empty());
    EXPECT_EQ(missing.id, 0u);
    EXPECT_FALSE(missing.HasChildList());
    EXPECT_EQ(&file.get_value(999), &ItemNode::EmptyValue());
    EXPECT_EQ(file.get_value(999).Type(), kItemNone);
    EXPECT_EQ(missing.get_value(1).AsInt(), 0);

    // Nodes stay after Close; blobs need the open file.
    file.Close();
    EXPECT_EQ(file.get_value(12).AsText(), "last");
    std::string why;
    EXPECT_EQ(file.ReadBlob(stored, &why), "");
    EXPECT_NE(why, "");
}

TEST_F(ItemFileTest, ChildCountOfMinusOneMeansNoChildren)
{
    ItemFileWriter w;
    ItemFileNode odd = ItemFileNode::Text(1, "odd");
    odd.WithChildList();
    odd.childCountOverride = 0xFFFF;
    w.Add(odd);
    w.Add(ItemFileNode::Text(2, "next"));
    CItemFile file;
    OpenBytes(file, w.Build());
    EXPECT_EQ(file.Damage(), "");
    EXPECT_FALSE(file.get_item(1).HasChildList());
    EXPECT_EQ(file.get_value(1).AsText(), "odd");
    EXPECT_EQ(file.get_value(2).AsText(), "next");
}

TEST_F(ItemFileTest, BlobReadsFollowSizesAndMethods)
{
    const std::string text = "0123456789";
    struct Case {
        const char* what;
        ItemFileNode node;
        std::string expected;
        bool damaged = false;  // the read says why
    };
    auto withUnpacked = [](ItemFileNode node, uint32_t size) {
        node.blobUnpackedSizeOverride = size;
        return node;
    };
    std::string varied;
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        varied += static_cast<char>('a' + (seed >> 16) % 26);
    }
    ItemFileNode broken = ItemFileNode::BlobZlib(0, "");
    {
        std::string good = packer::ZlibCompress(varied);
        std::string cut = good.substr(0, good.size() / 2);
        broken.blobStoredBytes = cut;
        broken.blobStoredSizeOverride = static_cast<uint32_t>(cut.size());
        broken.blobUnpackedSizeOverride = 4000;
    }
    std::vector<Case> cases = {
        {"stored, stored size above unpacked size", withUnpacked(ItemFileNode::BlobStored(0, text), 4), "0123"},
        {"stored, unpacked above stored: zero padded", withUnpacked(ItemFileNode::BlobStored(0, text), 14),
         text + std::string(4, '\0')},
        // A zlib blob must inflate to exactly its stated size: anything else is damage.
        {"zlib that inflates to more is cut", withUnpacked(ItemFileNode::BlobZlib(0, text), 3), "012", true},
        {"zlib that inflates to less is padded", withUnpacked(ItemFileNode::BlobZlib(0, text), 12),
         text + std::string(2, '\0'), true},
        {"zlib of its stated size", ItemFileNode::BlobZlib(0, text), text},
        {"method 2 yields zeros", ItemFileNode::Blob(0, 2, text), std::string(10, '\0')},
        {"method 3 yields zeros", ItemFileNode::Blob(0, 3, text), std::string(10, '\0')},
        {"unpacked size 0 yields nothing", withUnpacked(ItemFileNode::BlobStored(0, text), 0), ""},
        {"negative unpacked size yields nothing", withUnpacked(ItemFileNode::BlobStored(0, text), 0xFFFFFFF0u), ""},
    };
    ItemFileWriter w;
    for (size_t i = 0; i < cases.size(); ++i) {
        cases[i].node.id = static_cast<uint32_t>(i);
        w.Add(cases[i].node);
    }
    broken.id = 100;
    w.Add(broken);
    CItemFile file;
    OpenBytes(file, w.Build());
    ASSERT_EQ(file.Damage(), "");
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string why;
        EXPECT_EQ(file.ReadBlob(file.get_value(static_cast<uint32_t>(i)).AsBlobRef(), &why), cases[i].expected)
            << cases[i].what;
        EXPECT_EQ(why.empty(), !cases[i].damaged) << cases[i].what << ": " << why;
    }

    // A damaged zlib stream: what inflated before the damage, then zeros, and a reason.
    std::string why;
    std::string bytes = file.ReadBlob(file.get_value(100).AsBlobRef(), &why);
    ASSERT_EQ(bytes.size(), 4000u);
    size_t good = bytes.find('\0');
    ASSERT_NE(good, std::string::npos);
    EXPECT_GT(good, 0u);
    EXPECT_LT(good, 3000u);
    EXPECT_EQ(bytes.substr(0, good), varied.substr(0, good));
    EXPECT_EQ(bytes.find_first_not_of('\0', good), std::string::npos);
    EXPECT_NE(why, "");
}

TEST_F(ItemFileTest, ZlibBombStopsAtTheStatedSize)
{
    // 64 MB of zeros compress to about 64 KB; the item says 100 bytes.
    ItemFileWriter w;
    ItemFileNode bomb = ItemFileNode::BlobZlib(1, std::string(64u << 20, '\0'));
    bomb.blobUnpackedSizeOverride = 100;
    w.Add(bomb);
    // A claim of 2 GB from 20 stored bytes is refused without allocating.
    ItemFileNode claim = ItemFileNode::BlobZlib(2, "small");
    claim.blobUnpackedSizeOverride = 0x7FFFFFFF;
    w.Add(claim);
    CItemFile file;
    OpenBytes(file, w.Build());
    std::string why;
    EXPECT_EQ(file.ReadBlob(file.get_value(1).AsBlobRef(), &why), std::string(100, '\0'));
    EXPECT_NE(why, "") << "a bomb is damage, not a blob to cut silently";
    EXPECT_EQ(file.ReadBlob(file.get_value(2).AsBlobRef(), &why), "");
    EXPECT_NE(why.find("unpacked"), std::string::npos);
}

TEST_F(ItemFileTest, BlobReferencesOutsideTheDataAreRefused)
{
    ItemFileWriter w;
    w.SetLeadingBytes("lead");
    auto blob = [](uint32_t id, std::optional<uint32_t> offset, std::optional<uint32_t> stored) {
        ItemFileNode node = ItemFileNode::BlobStored(id, "0123456789");
        node.blobOffsetOverride = offset;
        node.blobStoredSizeOverride = stored;
        return node;
    };
    w.Add(blob(1, 0x7FFFFFF0u, std::nullopt));  // offset past the end
    w.Add(blob(2, 0xFFFFFFF0u, std::nullopt));  // negative offset
    w.Add(blob(3, std::nullopt, 0x7FFFFFF0u));  // stored size past the end
    w.Add(blob(4, std::nullopt, std::nullopt)); // sound
    CItemFile file;
    OpenBytes(file, w.Build());
    for (uint32_t id : {1u, 2u, 3u}) {
        std::string why;
        EXPECT_EQ(file.ReadBlob(file.get_value(id).AsBlobRef(), &why), "") << id;
        EXPECT_NE(why, "") << id;
    }
    EXPECT_EQ(file.ReadBlob(file.get_value(4).AsBlobRef()), "0123456789");
}

TEST_F(ItemFileTest, DamagedIndexesAreRejectedQuickly)
{
    struct Case {
        const char* what;
        ItemFileWriter writer;
        size_t nodesKept;  // top-level nodes that survive the damage
    };
    std::vector<Case> cases;
    {
        ItemFileWriter w;
        w.Add(ItemFileNode::Text(1, "a"));
        w.SetTopCountOverride(0x7FFFFFFF);
        cases.push_back({"huge top count", w, 0});
    }
    {
        ItemFileWriter w;
        ItemFileNode list = ItemFileNode::List(1);
        list.Add(ItemFileNode::Text(0, "only child"));
        list.childCountOverride = 0x7FFF;
        w.Add(list);
        cases.push_back({"huge child count", w, 0});
    }
    {
        ItemFileWriter w;
        w.Add(ItemFileNode::Text(1, "kept"));
        ItemFileNode text = ItemFileNode::Text(2, "short");
        text.textLengthOverride = 0xFFFFFFF0u;
        w.Add(text);
        cases.push_back({"text length past the end", w, 2});
    }
    {
        ItemFileWriter w;
        ItemFileNode deep = ItemFileNode::Text(0, "bottom");
        for (int level = 0; level < 200; ++level) {
            ItemFileNode parent = ItemFileNode::List(0);
            parent.Add(deep);
            deep = parent;
        }
        deep.id = 1;
        w.Add(deep);
        cases.push_back({"nesting of 200 levels", w, 0});
    }
    {
        ItemFileWriter w;
        w.Add(ItemFileNode::Text(1, "a"));
        w.SetIndexOffsetOverride(0x7FFFFFFF);
        cases.push_back({"index offset past the end", w, 0});
    }
    for (Case& c : cases) {
        CItemFile file;
        OpenBytes(file, c.writer.Build());
        EXPECT_NE(file.Damage(), "") << c.what;
        EXPECT_LE(file.Nodes().size(), c.nodesKept + 1) << c.what;
    }

    // Nesting up to the cap is fine.
    ItemFileWriter ok;
    ItemFileNode deep = ItemFileNode::Text(0, "bottom");
    for (int level = 0; level < CItemFile::kMaxDepth - 1; ++level) {
        ItemFileNode parent = ItemFileNode::List(0);
        parent.Add(deep);
        deep = parent;
    }
    deep.id = 1;
    ok.Add(deep);
    CItemFile file;
    OpenBytes(file, ok.Build());
    EXPECT_EQ(file.Damage(), "");
    const ItemNode* node = &file.get_item(1);
    for (int level = 0; level < CItemFile::kMaxDepth - 1; ++level)
        node = &node->get_item(0);
    EXPECT_EQ(node->value.AsText(), "bottom");
}

TEST_F(ItemFileTest, EveryTruncationOpensWithoutHarm)
{
    ItemFileWriter w;
    w.Add(ItemFileNode::Text(1, "name"));
    w.Add(ItemFileNode::BlobZlib(2, std::string(300, 'b')));
    ItemFileNode list = ItemFileNode::TextList(3, {"x", "y", "z"});
    w.Add(list);
    std::string bytes = w.Build();
    for (size_t length = 0; length < bytes.size(); ++length) {
        CItemFile file;
        OpenBytes(file, bytes.substr(0, length));
        // Whatever was read, every look-up and blob read stays inside its buffers.
        file.ReadBlob(file.get_value(2).AsBlobRef());
        for (const ItemNode* element : file.get_item(3).Elements())
            (void)element->value.AsText();
    }
}

TEST_F(ItemFileTest, NegativeTopCountMeansNoNodes)
{
    ItemFileWriter w;
    w.Add(ItemFileNode::Text(1, "a"));
    w.SetTopCountOverride(0x80000000u);
    CItemFile file;
    OpenBytes(file, w.Build());
    EXPECT_TRUE(file.Nodes().empty());
}

TEST_F(ItemFileTest, MissingFileLeavesTheTreeEmpty)
{
    CItemFile file;
    EXPECT_FALSE(file.Open(dir_ + "/absent"));
    EXPECT_TRUE(file.Nodes().empty());
    EXPECT_EQ(file.get_value(1000).AsText(), "");
}

TEST(MemoryByteStreams, SourceDeliversThenEndsAndSinkHonoursItsLimit)
{
    const char data[] = "abcdef";
    MemoryByteSource source(data, 6);
    char buffer[4];
    size_t count = 4;
    source.Read(buffer, count);
    EXPECT_EQ(std::string(buffer, count), "abcd");
    count = 4;
    source.Read(buffer, count);
    EXPECT_EQ(std::string(buffer, count), "ef");
    count = 4;
    source.Read(buffer, count);
    EXPECT_EQ(count, 0u);

    StringByteSink sink(5);
    EXPECT_TRUE(sink.Write("abc", 3));
    EXPECT_TRUE(sink.Write("", 0));
    EXPECT_FALSE(sink.Write("defg", 4));
    EXPECT_EQ(sink.Bytes(), "abcde");
    EXPECT_TRUE(sink.Overflowed());
}

} // namespace
