/*
 * Turns a binary file into a tree of numbered nodes and hands out the blob bytes that those nodes
 * refer to. The last four bytes of the file give the offset of the index, which Open loads whole
 * and passes through IndexReader and IndexParser into nodes_. Blobs stay on disk until ReadBlob
 * fetches one, so the file must still be open then, while the lookups by id work on memory alone.
 * The index offset also serves ReadBlob as the upper bound of the blob data. The first fault in
 * the index goes into damage_ and ends the parsing.
 */
#include "package/item_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "package/memory_byte_stream.h"

namespace {

// The most a deflate stream can expand (about 1032:1), plus room for a short stream's header.
// An unpacked size beyond what the stored bytes could give is damage, not a reason to allocate.
constexpr int64_t kMaxInflateRatio = 1032;
constexpr int64_t kInflateSlack = 4096;

// Bounded reader over the index bytes held in memory.
class IndexReader {
public:
    IndexReader(const std::string& bytes) : bytes_(bytes) {}

    size_t Left() const { return bytes_.size() - position_; }
    bool Has(size_t count) const { return Left() >= count; }

    uint32_t Word(size_t width)
    {
        // Low byte first: the bytes 34 12 give 0x1234. Bytes past the end count as zero, so a
        // caller that must notice a short read tests Has beforehand. The width may be at most 4,
        // or the shift would exceed the 32-bit value.
        uint32_t value = 0;
        for (size_t i = 0; i < width && position_ < bytes_.size(); ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes_[position_++])) << (8 * i);
        return value;
    }
    std::string Bytes(size_t count)
    {
        size_t take = std::min(count, Left());
        std::string out = bytes_.substr(position_, take);
        position_ += take;
        return out;
    }

private:
    const std::string& bytes_;
    size_t position_ = 0;
};

// Smallest encoding of a node: id and tag.
constexpr size_t kMinNodeBytes = 5;

// ReadNodes and ReadNode call each other, one round per level of child lists. A false result
// travels up through all the levels, so no node is read after the first fault.
class IndexParser {
public:
    IndexParser(IndexReader& reader, std::string& damage) : in_(reader), damage_(damage) {}

    // Reads count nodes into list; false at the first damage (nodes read before stay).
    bool ReadNodes(int64_t count, std::vector<ItemNode>* list, ItemNode* parent, int depth)
    {
        // A negative count is an empty list, not damage. This return also ends the recursion at a
        // node without children.
        if (count <= 0)
            return true;
        // Every node takes at least five bytes, so a count beyond that is damage, found here
        // instead of after millions of empty reads.
        if (static_cast<uint64_t>(count) > in_.Left() / kMinNodeBytes)
            return Fail("a node count of " + std::to_string(count) + " is more than the index holds");
        for (int64_t i = 0; i < count; ++i) {
            ItemNode node;
            bool ok = ReadNode(node, depth);
            // The node is stored before ok is tested, so that a half-read node and the children it
            // already has stay in the tree. Top-level nodes go to list; nested ones come with a
            // null list and go to parent.
            if (list != nullptr)
                list->push_back(std::move(node));
            else
                parent->AddChild(std::move(node));
            if (!ok)
                return false;
        }
        return true;
    }

private:
    bool ReadNode(ItemNode& node, int depth)
    {
        if (!in_.Has(kMinNodeBytes))
            return Fail("a node is cut off at the end of the index");
        node.id = in_.Word(4);
        // Bits 0-4 of the tag are the value type, bits 5-6 the blob method, and bit 7 says that a
        // child count follows. So 0x25 is a zlib blob without children and 0x84 a text with a
        // child count.
        unsigned tag = in_.Word(1);
        int64_t childCount = 0;
        if (tag & 0x80) {
            if (!in_.Has(2))
                return Fail("a child count is cut off at the end of the index");
            // The count stands before the value but the children stand after it, so it is kept
            // until the value has been read. It is signed: FF FF becomes -1 and gives no children.
            childCount = static_cast<int16_t>(in_.Word(2));
        }
        int type = tag & 0x1F;
        switch (type) {
        case kItemInt8:
        case kItemInt16:
        case kItemInt32: {
            size_t width = type == kItemInt8 ? 1 : type == kItemInt16 ? 2 : 4;
            if (!in_.Has(width))
                return Fail("an integer is cut off at the end of the index");
            node.value = ItemValue::Integer(type, static_cast<int32_t>(in_.Word(width)));
            break;
        }
        case kItemText: {
            if (!in_.Has(4))
                return Fail("a text length is cut off at the end of the index");
            uint32_t length = in_.Word(4);
            if (length > in_.Left()) {
                // Keep what is there (a text cut at the end), then stop.
                node.value = ItemValue::Text(in_.Bytes(length));
                return Fail("a text of " + std::to_string(length) + " bytes runs past the end of the index");
            }
            node.value = ItemValue::Text(in_.Bytes(length));
            break;
        }
        case kItemBlob: {
            if (!in_.Has(12))
                return Fail("a blob reference is cut off at the end of the index");
            ItemBlobRef ref;
            ref.offset = static_cast<int32_t>(in_.Word(4));
            ref.storedSize = static_cast<int32_t>(in_.Word(4));
            ref.unpackedSize = static_cast<int32_t>(in_.Word(4));
            ref.method = (tag >> 5) & 3;
            node.value = ItemValue::Blob(ref);
            break;
        }
        default:
            break; // no value bytes
        }
        // Top-level nodes have depth 0, so nodes at depth 64 are the deepest accepted. The limit
        // bounds the recursion here and in later walks of the tree, such as FindBlobDamage.
        if (childCount > 0 && depth + 1 > CItemFile::kMaxDepth)
            return Fail("child lists nest deeper than " + std::to_string(CItemFile::kMaxDepth) + " levels");
        return ReadNodes(childCount, nullptr, &node, depth + 1);
    }

    bool Fail(const std::string& why)
    {
        if (damage_.empty())
            damage_ = why;
        return false;
    }

    IndexReader& in_;
    std::string& damage_;
};

bool SetWhy(std::string* why, const std::string& text)
{
    if (why != nullptr)
        *why = text;
    return false;
}

} // namespace

ItemValue ItemValue::Integer(int type, int32_t value)
{
    ItemValue v;
    if (type == kItemInt8 || type == kItemInt16 || type == kItemInt32) {
        v.type_ = type;
        v.int_ = value;
    }
    return v;
}

ItemValue ItemValue::Text(std::string bytes)
{
    ItemValue v;
    v.type_ = kItemText;
    v.text_ = std::move(bytes);
    return v;
}

ItemValue ItemValue::Blob(const ItemBlobRef& ref)
{
    ItemValue v;
    v.type_ = kItemBlob;
    v.blob_ = ref;
    return v;
}

int32_t ItemValue::AsInt() const
{
    switch (type_) {
    case kItemInt8:
        // The parser stores narrow integers without their sign, so an 8-bit FF is held as 255; the
        // narrowing here makes it -1, while 127 stays 127.
        return static_cast<int8_t>(static_cast<uint8_t>(int_));
    case kItemInt16:
        return static_cast<int16_t>(static_cast<uint16_t>(int_));
    case kItemInt32:
        return int_;
    default:
        return 0;
    }
}

std::string ItemValue::AsText() const
{
    if (type_ != kItemText)
        return std::string();
    return text_.substr(0, text_.find('\0'));
}

ItemBlobRef ItemValue::AsBlobRef() const
{
    return type_ == kItemBlob ? blob_ : ItemBlobRef();
}

const ItemNode& ItemNode::Empty()
{
    // One object serves the whole program, so lookups can be chained through missing nodes without
    // null checks, and a reference to it does not depend on any tree.
    static const ItemNode empty;
    return empty;
}

const ItemValue& ItemNode::EmptyValue()
{
    static const ItemValue empty;
    return empty;
}

const ItemNode& ItemNode::get_item(uint32_t childId) const
{
    for (const ItemNode& child : children_)
        if (child.id == childId)
            return child;
    return Empty();
}

const ItemValue& ItemNode::get_value(uint32_t childId) const
{
    for (const ItemNode& child : children_)
        if (child.id == childId)
            return child.value;
    return EmptyValue();
}

std::vector<const ItemNode*> ItemNode::Elements() const
{
    // Slots start at the shared empty node, so no pointer is null. Children with the ids 1, 0, 1,
    // 7 give four elements: the second child, the first child and two empty ones, as the repeated
    // 1 comes too late and 7 is out of range. The pointers aim into children_ and go stale when it
    // changes.
    std::vector<const ItemNode*> elements(children_.size(), &Empty());
    std::vector<bool> taken(children_.size(), false);
    for (const ItemNode& child : children_)
        if (child.id < children_.size() && !taken[child.id]) {
            taken[child.id] = true;
            elements[child.id] = &child;
        }
    return elements;
}

CItemFile::~CItemFile()
{
    Close();
}

bool CItemFile::Open(const std::string& path)
{
    // What an earlier file left is dropped before the new one is opened, so a failed Open shows no
    // old nodes. Path() names the new path even then.
    Close();
    nodes_.clear();
    damage_.clear();
    path_ = path;
    fileSize_ = 0;
    indexOffset_ = 0;
    file_ = std::fopen(path.c_str(), "rbe");
    if (file_ == nullptr)
        return false;

    if (std::fseek(file_, 0, SEEK_END) != 0 || (fileSize_ = ftello(file_)) < 0) {
        fileSize_ = 0;
        damage_ = "the item file cannot be measured";
        return true;
    }
    if (fileSize_ < 4) {
        damage_ = "the item file is too short to hold an index";
        return true;
    }
    unsigned char word[4];
    if (fseeko(file_, fileSize_ - 4, SEEK_SET) != 0 || std::fread(word, 1, 4, file_) != 4) {
        damage_ = "the index offset cannot be read";
        return true;
    }
    // Built low byte first in 64 bits, so the offset cannot turn negative. In a file of 100 bytes
    // the index ends at 96, and an offset of 90 leaves it six bytes.
    indexOffset_ = static_cast<int64_t>(word[0]) | static_cast<int64_t>(word[1]) << 8 |
                   static_cast<int64_t>(word[2]) << 16 | static_cast<int64_t>(word[3]) << 24;
    int64_t indexEnd = fileSize_ - 4;
    if (indexOffset_ > indexEnd) {
        damage_ = "the index offset points past the end of the item file";
        // ReadBlob takes this as the end of the blob data, so it must not stay beyond the file.
        indexOffset_ = indexEnd;
        return true;
    }
    // The index lies between its offset and the last four bytes; read it whole, so that every
    // count and length below is checked against the bytes really there.
    std::string index(static_cast<size_t>(indexEnd - indexOffset_), '\0');
    if (fseeko(file_, indexOffset_, SEEK_SET) != 0 ||
        std::fread(&index[0], 1, index.size(), file_) != index.size()) {
        damage_ = "the index cannot be read";
        return true;
    }
    IndexReader reader(index);
    if (!reader.Has(5)) {
        damage_ = "the index is cut off before its node count";
        return true;
    }
    reader.Word(1); // reserved
    int32_t topCount = static_cast<int32_t>(reader.Word(4));
    IndexParser parser(reader, damage_);
    parser.ReadNodes(topCount, &nodes_, nullptr, 0);
    return true;
}

void CItemFile::Close()
{
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

const ItemNode& CItemFile::get_item(uint32_t id) const
{
    for (const ItemNode& node : nodes_)
        if (node.id == id)
            return node;
    return ItemNode::Empty();
}

const ItemValue& CItemFile::get_value(uint32_t id) const
{
    for (const ItemNode& node : nodes_)
        if (node.id == id)
            return node.value;
    return ItemNode::EmptyValue();
}

std::string CItemFile::ReadBlob(const ItemBlobRef& ref, std::string* why)
{
    if (why != nullptr)
        why->clear();
    if (ref.unpackedSize <= 0)
        return std::string();
    if (file_ == nullptr) {
        SetWhy(why, "the item file is not open");
        return std::string();
    }
    int64_t stored = std::max<int32_t>(ref.storedSize, 0);
    int64_t unpacked = ref.unpackedSize;
    // Blob data lie before the index.
    if (ref.method == kBlobStored || ref.method == kBlobZlib) {
        if (ref.offset < 0 || ref.offset + stored > indexOffset_) {
            SetWhy(why, "the blob at offset " + std::to_string(ref.offset) + " with " + std::to_string(stored) +
                            " bytes lies outside the item file's data");
            return std::string();
        }
    }
    // Checked before the buffer is allocated. Ten stored zlib bytes may claim at most 10 * 1032 +
    // 4096 = 14416 bytes; the other methods are held to the size of the data before the index, or
    // to 4096 when that is smaller.
    int64_t plausible = ref.method == kBlobZlib ? stored * kMaxInflateRatio + kInflateSlack
                                                : std::max<int64_t>(indexOffset_, kInflateSlack);
    if (unpacked > plausible) {
        SetWhy(why, "the blob claims " + std::to_string(unpacked) + " unpacked bytes, more than its data can give");
        return std::string();
    }

    // Zero-filled at full size first, so that a failed read still returns this many bytes, with
    // why holding the reason.
    std::string out(static_cast<size_t>(unpacked), '\0');
    if (ref.method == kBlobStored) {
        // With 10 stored and 16 unpacked bytes, 10 are read and six stay zero. With 16 stored and
        // 10 unpacked, the first 10 are read and no reason is given.
        size_t want = static_cast<size_t>(std::min(stored, unpacked));
        if (want != 0 && (fseeko(file_, ref.offset, SEEK_SET) != 0 || std::fread(&out[0], 1, want, file_) != want))
            SetWhy(why, "the blob data cannot be read");
    } else if (ref.method == kBlobZlib) {
        std::string block(static_cast<size_t>(stored), '\0');
        if (stored != 0 &&
            (fseeko(file_, ref.offset, SEEK_SET) != 0 || std::fread(&block[0], 1, block.size(), file_) != block.size())) {
            SetWhy(why, "the blob data cannot be read");
            return out;
        }
        MemoryByteSource source(block.data(), block.size());
        // The sink gets the unpacked size as its limit; the copy into out below depends on the
        // sink holding no more than that.
        StringByteSink sink(static_cast<size_t>(unpacked));
        std::string error;
        bool inflated = InflatePump(source, sink, &error);
        // The stated size is part of the blob: a stream that gives more (a zlib bomb) or less is
        // damage, whatever its bytes look like.
        if (sink.Overflowed())
            SetWhy(why, "the blob inflates to more than its stated " + std::to_string(unpacked) + " bytes");
        else if (!inflated)
            SetWhy(why, "the blob's compressed data is damaged: " + error);
        else if (static_cast<int64_t>(sink.Bytes().size()) != unpacked)
            SetWhy(why, "the blob inflates to " + std::to_string(sink.Bytes().size()) + " bytes, not its stated " +
                            std::to_string(unpacked));
        std::memcpy(&out[0], sink.Bytes().data(), sink.Bytes().size());
    }
    // methods 2 and 3 carry no readable data: zeros
    return out;
}

namespace {

// The first blob below these nodes that cannot be read as it says, as "item <id>: <why>".
bool FindBlobDamage(CItemFile& file, const std::vector<ItemNode>& nodes, std::string& damage)
{
    for (const ItemNode& node : nodes) {
        if (node.value.Type() == kItemBlob) {
            std::string why;
            file.ReadBlob(node.value.AsBlobRef(), &why);
            if (!why.empty()) {
                damage = "item " + std::to_string(node.id) + ": " + why;
                return true;
            }
        }
        if (FindBlobDamage(file, node.Children(), damage))
            return true;
    }
    return false;
}

} // namespace

std::string CItemFile::FindDamage()
{
    // A damaged index is reported without reading any blob. After Close, a blob with a positive
    // unpacked size is reported because the file is not open, so call this while it is.
    if (!damage_.empty())
        return damage_;
    std::string damage;
    FindBlobDamage(*this, nodes_, damage);
    return damage;
}
