/*
 * Collects text pairs and compiles them into a binary gettext catalog. BuildMoCatalog sorts a copy
 * of the pairs, then builds two tables of length and offset plus a shared string pool, and joins
 * them behind a 28-byte header. The table offsets are computed up front from the pair count, so
 * string positions are final as soon as they are recorded.
 */
#include "tools/packer/mo_writer.h"

#include <algorithm>
#include <cstdint>

namespace packer {

namespace {

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

void MoWriter::Add(const std::string& original, const std::string& translation) {
    pairs_.emplace_back(original, translation);
}

void MoWriter::AddStandardHeader() {
    // The empty original sorts first wherever it was added, which is where gettext expects the
    // header.
    Add("", "Content-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n");
}

std::string MoWriter::Build() const { return BuildMoCatalog(pairs_); }

std::string BuildMoCatalog(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // The sort is stable, so pairs with equal originals are all kept, in the order they were
    // added.
    std::vector<std::pair<std::string, std::string>> sorted = pairs;
    // Readers search the originals by binary search, so they must be in byte order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const uint32_t n = static_cast<uint32_t>(sorted.size());
    const uint32_t originalsTable = 28;
    // Each table entry takes 8 bytes. Two pairs put the translations table at 28 + 16 = 44 and the
    // strings at 60.
    const uint32_t translationsTable = originalsTable + 8 * n;
    const uint32_t stringsStart = translationsTable + 8 * n;

    std::string strings;
    std::string originals;
    std::string translations;
    for (const auto& p : sorted) {
        // The length leaves out the terminating NUL, though the pool holds it.
        PutU32(originals, static_cast<uint32_t>(p.first.size()));
        PutU32(originals, stringsStart + static_cast<uint32_t>(strings.size()));
        strings += p.first;
        strings.push_back('\0');
    }
    // Walks the same sorted list, so entry i here translates entry i of the originals table.
    for (const auto& p : sorted) {
        PutU32(translations, static_cast<uint32_t>(p.second.size()));
        PutU32(translations, stringsStart + static_cast<uint32_t>(strings.size()));
        strings += p.second;
        strings.push_back('\0');
    }
    std::string out;
    PutU32(out, 0x950412de);
    PutU32(out, 0);  // revision
    PutU32(out, n);
    PutU32(out, originalsTable);
    PutU32(out, translationsTable);
    PutU32(out, 0);  // no hash table
    PutU32(out, stringsStart);
    return out + originals + translations + strings;
}

}  // namespace packer
