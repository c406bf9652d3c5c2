#pragma once
// Reader of the package item file: numbered items with typed values and optional child
// lists, blob data stored before the index. The file comes from an installation executable,
// so every count, length and offset in it is checked against the bytes that are really there.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Value types (tag bits 0-4); anything outside 1-5 is held as kItemNone.
enum ItemValueType : int {
    kItemNone = 0,
    kItemInt8 = 1,
    kItemInt16 = 2,
    kItemInt32 = 3,
    kItemText = 4,
    kItemBlob = 5,
};

// Blob methods (tag bits 5-6).
enum ItemBlobMethod : int {
    kBlobStored = 0,
    kBlobZlib = 1,  // one RFC 1950 stream
    // 2 and 3 yield zero bytes
};

struct ItemBlobRef {
    int32_t offset = -1;
    int32_t storedSize = -1;
    int32_t unpackedSize = -1;
    int method = kBlobStored;

    bool IsEmpty() const { return offset == -1 && storedSize == -1 && unpackedSize == -1; }
};

class ItemValue {
public:
    ItemValue() = default;
    static ItemValue Integer(int type, int32_t value);  // type 1, 2 or 3; the value as stored
    static ItemValue Text(std::string bytes);
    static ItemValue Blob(const ItemBlobRef& ref);

    int Type() const { return type_; }
    // Types 1 and 2 sign-extended from their width, type 3 as is; 0 for every other type.
    int32_t AsInt() const;
    // Type 4: the text up to its first NUL byte; empty for every other type.
    std::string AsText() const;
    // Type 4: every stored byte, NULs included.
    const std::string& RawText() const { return text_; }
    // Type 5: the reference; the empty reference for every other type.
    ItemBlobRef AsBlobRef() const;

private:
    int type_ = kItemNone;
    int32_t int_ = 0;
    std::string text_;
    ItemBlobRef blob_;
};

class ItemNode {
public:
    uint32_t id = 0;
    ItemValue value;

    // The first child with this id, or the shared empty node (id 0, no value, no children).
    const ItemNode& get_item(uint32_t childId) const;
    // The value of the first child with this id, or the shared empty value (type 0).
    const ItemValue& get_value(uint32_t childId) const;

    bool HasChildList() const { return !children_.empty(); }
    size_t ChildCount() const { return children_.size(); }
    const std::vector<ItemNode>& Children() const { return children_; }
    void AddChild(ItemNode child) { children_.push_back(std::move(child)); }
    // The node read as a list: element i is the first child whose id is i, for i below the
    // number of children (the shared empty node where there is none). One pass, so a hostile
    // list cannot make its readers quadratic.
    std::vector<const ItemNode*> Elements() const;

    // The shared empty node and value; callers only ever get const references to them.
    static const ItemNode& Empty();
    static const ItemValue& EmptyValue();

private:
    std::vector<ItemNode> children_;  // empty until the first child is added
};

class CItemFile {
public:
    // Deeper child lists than this are treated as damage.
    static constexpr int kMaxDepth = 64;

    CItemFile() = default;
    ~CItemFile();
    CItemFile(const CItemFile&) = delete;
    CItemFile& operator=(const CItemFile&) = delete;

    // Opens the file and reads its index. False only when the file cannot be opened; a damaged
    // index keeps the nodes read before the damage, and Damage() says what was wrong.
    bool Open(const std::string& path);
    // Closes the file; the nodes stay.
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    const std::string& Path() const { return path_; }
    const std::vector<ItemNode>& Nodes() const { return nodes_; }
    // Empty for a sound index; otherwise a short description of the first damage found.
    const std::string& Damage() const { return damage_; }
    // Empty for a sound file: a sound index and every blob readable as it says (inside the data,
    // a zlib blob inflating to exactly its stated size). Otherwise what is wrong first. Reads
    // every blob once, one at a time.
    std::string FindDamage();

    const ItemNode& get_item(uint32_t id) const;
    const ItemValue& get_value(uint32_t id) const;

    // The blob's unpacked bytes (unpackedSize of them; bytes the blob did not fill are zero).
    // Empty when the unpacked size is 0 or less, when the file is closed, or when the reference
    // does not fit the file (why, when given, then says so). A zlib blob never yields more than
    // its unpacked size, whatever the stream inflates to; one that inflates to more or to less,
    // or whose stream is damaged, is damage (why says so).
    std::string ReadBlob(const ItemBlobRef& ref, std::string* why = nullptr);

private:
    std::string path_;
    FILE* file_ = nullptr;
    int64_t fileSize_ = 0;
    int64_t indexOffset_ = 0;
    std::vector<ItemNode> nodes_;
    std::string damage_;
};
