/*
 * Serialises a tree of nodes into one byte string by walking it twice. PlaceBlobs first appends
 * the blob bytes and records where each landed; WriteNode then emits the index, taking those
 * records back one by one. Both walks must visit nodes in the same order, parent before children,
 * because a record is matched to its blob by position alone. Overrides change what is written in a
 * field, not the layout around it.
 */
#include "tools/packer/item_file_writer.h"

#include <stdexcept>
#include <zlib.h>

namespace packer {

namespace {

void PutU8(std::string& out, uint32_t v) { out.push_back(static_cast<char>(v & 0xFF)); }
void PutU16(std::string& out, uint32_t v) {
    PutU8(out, v);
    PutU8(out, v >> 8);
}
void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Blob area positions, assigned in node order before the index is written.
struct BlobPlacement {
    uint32_t offset;
    uint32_t storedSize;
    uint32_t unpackedSize;
};

// Explicit stored bytes win over the method, which lets a node claim zlib while carrying something
// else. Methods other than zlib pass the data through unchanged.
std::string EncodeBlob(const ItemFileNode& node) {
    if (node.blobStoredBytes) return *node.blobStoredBytes;
    if (node.blobMethod == kBlobZlib) return ZlibCompress(node.blobData);
    return node.blobData;
}

void PlaceBlobs(const ItemFileNode& node, std::string& area, std::vector<BlobPlacement>& places) {
    if (node.type == kItemTypeBlob) {
        std::string stored = EncodeBlob(node);
        // The area is the output string itself, so the offset counts from the start of the file,
        // leading bytes included. The unpacked size comes from blobData even when blobStoredBytes
        // replaces what is stored.
        places.push_back({static_cast<uint32_t>(area.size()), static_cast<uint32_t>(stored.size()),
                          static_cast<uint32_t>(node.blobData.size())});
        area += stored;
    }
    for (const ItemFileNode& child : node.children) PlaceBlobs(child, area, places);
}

// Writes id, tag, optional child count, value and then the children, recursively. nextBlob is
// shared by the whole walk and must start at 0 for the first top-level node.
void WriteNode(const ItemFileNode& node, const std::vector<BlobPlacement>& places, size_t& nextBlob,
               std::string& out) {
    PutU32(out, node.id);
    uint8_t tag = node.type & 0x1F;
    // A zlib blob with a child list gives 5 | (1 << 5) | 0x80 = 0xA5.
    if (node.type == kItemTypeBlob) tag |= (node.blobMethod & 3) << 5;
    if (node.hasChildList) tag |= 0x80;
    // An override replaces this byte alone; the count and value below still follow the node's real
    // type and flag.
    PutU8(out, node.tagOverride ? *node.tagOverride : tag);
    if (node.hasChildList)
        PutU16(out, node.childCountOverride ? *node.childCountOverride
                                             : static_cast<uint32_t>(node.children.size()));
    switch (node.type) {
    case kItemTypeInt8:
        PutU8(out, static_cast<uint32_t>(node.intValue));
        break;
    case kItemTypeInt16:
        // Keeps the low 16 bits: 0x12345 is written as 45 23, and -1 as FF FF.
        PutU16(out, static_cast<uint32_t>(node.intValue) & 0xFFFF);
        break;
    case kItemTypeInt32:
        PutU32(out, static_cast<uint32_t>(node.intValue));
        break;
    case kItemTypeText:
        // The length precedes the text and no terminator follows, so a reader depends on this
        // number to find the next node.
        PutU32(out, node.textLengthOverride ? *node.textLengthOverride
                                            : static_cast<uint32_t>(node.text.size()));
        out += node.text;
        break;
    case kItemTypeBlob: {
        // The record is consumed even if all three fields are overridden, otherwise later blobs
        // would get the wrong one. at() throws if the two walks ever disagree on the number of
        // blobs.
        const BlobPlacement& p = places.at(nextBlob++);
        PutU32(out, node.blobOffsetOverride ? *node.blobOffsetOverride : p.offset);
        PutU32(out, node.blobStoredSizeOverride ? *node.blobStoredSizeOverride : p.storedSize);
        PutU32(out, node.blobUnpackedSizeOverride ? *node.blobUnpackedSizeOverride : p.unpackedSize);
        break;
    }
    default:
        break;  // no value bytes
    }
    // Children come after the parent's complete value, in list order.
    for (const ItemFileNode& child : node.children) WriteNode(child, places, nextBlob, out);
}

}  // namespace

ItemFileNode ItemFileNode::None(uint32_t id) {
    ItemFileNode n;
    n.id = id;
    return n;
}

ItemFileNode ItemFileNode::Int8(uint32_t id, int32_t value) {
    ItemFileNode n = None(id);
    n.type = kItemTypeInt8;
    n.intValue = value;
    return n;
}

ItemFileNode ItemFileNode::Int16(uint32_t id, int32_t value) {
    ItemFileNode n = None(id);
    n.type = kItemTypeInt16;
    n.intValue = value;
    return n;
}

ItemFileNode ItemFileNode::Int32(uint32_t id, int32_t value) {
    ItemFileNode n = None(id);
    n.type = kItemTypeInt32;
    n.intValue = value;
    return n;
}

ItemFileNode ItemFileNode::Text(uint32_t id, std::string text) {
    ItemFileNode n = None(id);
    n.type = kItemTypeText;
    n.text = std::move(text);
    return n;
}

ItemFileNode ItemFileNode::Blob(uint32_t id, uint8_t method, std::string bytes) {
    ItemFileNode n = None(id);
    n.type = kItemTypeBlob;
    n.blobMethod = method & 3;
    n.blobData = std::move(bytes);
    return n;
}

ItemFileNode ItemFileNode::BlobStored(uint32_t id, std::string bytes) {
    return Blob(id, kBlobStored, std::move(bytes));
}

ItemFileNode ItemFileNode::BlobZlib(uint32_t id, std::string bytes) {
    return Blob(id, kBlobZlib, std::move(bytes));
}

ItemFileNode ItemFileNode::RawType(uint32_t id, uint8_t typeBits) {
    ItemFileNode n = None(id);
    n.type = typeBits & 0x1F;
    // The check runs on the masked value, so 33 becomes 1 and is rejected. Type 0 is accepted,
    // since it has no value bytes either.
    if (n.type >= kItemTypeInt8 && n.type <= kItemTypeBlob)
        throw std::invalid_argument("RawType is for types without value bytes");
    return n;
}

ItemFileNode ItemFileNode::List(uint32_t id) {
    ItemFileNode n = None(id);
    n.hasChildList = true;
    return n;
}

ItemFileNode ItemFileNode::TextList(uint32_t id, const std::vector<std::string>& texts) {
    ItemFileNode n = List(id);
    // Ids are the list positions, so two TextLists filled in step can be matched by id.
    for (size_t i = 0; i < texts.size(); ++i) n.Add(Text(static_cast<uint32_t>(i), texts[i]));
    return n;
}

ItemFileNode& ItemFileNode::Add(ItemFileNode child) {
    hasChildList = true;
    children.push_back(std::move(child));
    return *this;
}

ItemFileNode& ItemFileNode::WithChildList() {
    hasChildList = true;
    return *this;
}

ItemFileNode& ItemFileWriter::Add(ItemFileNode node) {
    nodes_.push_back(std::move(node));
    return nodes_.back();
}

std::string ItemFileWriter::Build() const {
    // Leading bytes go first, so the first blob's offset equals their length.
    std::string out = leading_;
    std::vector<BlobPlacement> places;
    for (const ItemFileNode& node : nodes_) PlaceBlobs(node, out, places);
    // Must be taken after the blobs and before the reserved byte, which is where the index begins.
    const uint32_t indexOffset = static_cast<uint32_t>(out.size());
    PutU8(out, reserved_);
    PutU32(out, topCount_ ? *topCount_ : static_cast<uint32_t>(nodes_.size()));
    size_t nextBlob = 0;
    for (const ItemFileNode& node : nodes_) WriteNode(node, places, nextBlob, out);
    // Placed last so that a reader can find the index from the end of the file.
    PutU32(out, indexOffset_ ? *indexOffset_ : indexOffset);
    return out;
}

std::string ZlibCompress(const std::string& bytes) {
    // compressBound gives the worst-case size, so the buffer suffices even for incompressible
    // input. compress2 then replaces length with the real size, and the resize below drops the
    // rest. Empty input still yields a short valid stream.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(length, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&out[0]), &length,
                  reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        throw std::runtime_error("zlib compression failed");
    out.resize(length);
    return out;
}

}  // namespace packer
