// Fuzzes the package item file reader: the bytes become an item file that is opened, walked
// to the bottom and whose blobs are all read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "package/item_file.h"
#include "tests/fuzz/scratch_file.h"

namespace {

// Writes the input to the scratch file, opens it as an item file and recurses from each top node
// through its children, touching values and blobs on the way. Only a blob of the wrong length or
// too deep a nesting aborts; a refused open just ends the run.
size_t Walk(CItemFile& file, const ItemNode& node, int depth)
{
    size_t seen = 1;
    (void)node.value.AsInt();
    (void)node.value.AsText();
    ItemBlobRef ref = node.value.AsBlobRef();
    if (ref.unpackedSize > 0) {
        std::string bytes = file.ReadBlob(ref);
        // An empty result is accepted as a failed read, but a partly filled one is not.
        if (bytes.size() != static_cast<size_t>(ref.unpackedSize) && !bytes.empty())
            std::abort();
    }
    for (const ItemNode* element : node.Elements())
        (void)element->value.Type();
    for (const ItemNode& child : node.Children())
        seen += Walk(file, child, depth + 1);
    // Top nodes have depth 0, so kMaxDepth + 1 still passes and kMaxDepth + 2 aborts.
    if (depth > CItemFile::kMaxDepth + 1)
        std::abort();
    (void)node.get_item(0).get_value(1).AsText();
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = fuzz::ScratchFile();
    if (!fuzz::WriteScratch(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;

    CItemFile file;
    if (file.Open(path)) {
        for (const ItemNode& node : file.Nodes())
            Walk(file, node, 0);
        (void)file.get_value(1000).AsText();
        (void)file.get_item(1280).get_item(1).get_value(1).AsBlobRef();
    }
    file.Close();
    return 0;
}
