// Builder of the package item file: blob data first, then the index
// (reserved byte, top count, nodes), then the 4-byte index offset.
// It can also write damaged forms (counts, lengths and offsets of the
// caller's choice) so that readers can be tested against them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace packer {

// Value types of the item file (tag bits 0-4).
enum ItemValueType : uint8_t {
    kItemTypeNone = 0,
    kItemTypeInt8 = 1,
    kItemTypeInt16 = 2,
    kItemTypeInt32 = 3,
    kItemTypeText = 4,
    kItemTypeBlob = 5,
};

// Blob methods (tag bits 5-6).
enum ItemBlobMethod : uint8_t {
    kBlobStored = 0,
    kBlobZlib = 1,
    kBlobMethod2 = 2,
    kBlobMethod3 = 3,
};

struct ItemFileNode {
    uint32_t id = 0;
    uint8_t type = kItemTypeNone;  // 0..31; types 6..31 have no value bytes
    uint8_t blobMethod = kBlobStored;
    int32_t intValue = 0;          // types 1, 2, 3 (truncated to the width)
    std::string text;              // type 4
    std::string blobData;          // type 5: the unpacked bytes
    bool hasChildList = false;     // tag bit 7 (set by Add and List)
    std::vector<ItemFileNode> children;

    // Damage knobs; unset means the honest value.
    std::optional<uint8_t> tagOverride;            // whole tag byte as written
    std::optional<uint16_t> childCountOverride;    // written child count (needs a child list)
    std::optional<uint32_t> textLengthOverride;    // written text length; text bytes as they are
    std::optional<uint32_t> blobOffsetOverride;
    std::optional<uint32_t> blobStoredSizeOverride;
    std::optional<uint32_t> blobUnpackedSizeOverride;
    std::optional<std::string> blobStoredBytes;    // bytes placed in the blob area instead of
                                                   // the encoded blobData (e.g. a broken zlib stream)

    static ItemFileNode None(uint32_t id);
    static ItemFileNode Int8(uint32_t id, int32_t value);
    static ItemFileNode Int16(uint32_t id, int32_t value);
    static ItemFileNode Int32(uint32_t id, int32_t value);
    static ItemFileNode Text(uint32_t id, std::string text);
    static ItemFileNode BlobStored(uint32_t id, std::string bytes);
    static ItemFileNode BlobZlib(uint32_t id, std::string bytes);
    // Any method 0..3; methods 2 and 3 store the bytes as they are.
    static ItemFileNode Blob(uint32_t id, uint8_t method, std::string bytes);
    // A node of a type without value bytes (6..31), e.g. an unknown type.
    static ItemFileNode RawType(uint32_t id, uint8_t typeBits);
    // A value-less node with an (initially empty) child list.
    static ItemFileNode List(uint32_t id);
    // A value-less node whose children are texts with ids 0, 1, 2, ...
    static ItemFileNode TextList(uint32_t id, const std::vector<std::string>& texts);

    // Appends a child (creating the child list); returns *this for chaining.
    ItemFileNode& Add(ItemFileNode child);
    // Marks this node as having a child list even when it stays empty.
    ItemFileNode& WithChildList();
};

class ItemFileWriter {
public:
    // Appends a top-level node; returns it (valid until the next Add).
    ItemFileNode& Add(ItemFileNode node);
    std::vector<ItemFileNode>& TopNodes() { return nodes_; }
    const std::vector<ItemFileNode>& TopNodes() const { return nodes_; }

    // Damage knobs.
    void SetReservedByte(uint8_t value) { reserved_ = value; }
    void SetTopCountOverride(uint32_t count) { topCount_ = count; }
    void SetIndexOffsetOverride(uint32_t offset) { indexOffset_ = offset; }
    // Bytes written into the blob area before any blob (shifts blob offsets).
    void SetLeadingBytes(std::string bytes) { leading_ = std::move(bytes); }

    // The whole item file. Blob data are laid out in node order
    // (depth first, parent before children).
    std::string Build() const;

private:
    std::vector<ItemFileNode> nodes_;
    uint8_t reserved_ = 0;
    std::optional<uint32_t> topCount_;
    std::optional<uint32_t> indexOffset_;
    std::string leading_;
};

// One zlib stream (RFC 1950) of the bytes, at the default level.
std::string ZlibCompress(const std::string& bytes);

}  // namespace packer
