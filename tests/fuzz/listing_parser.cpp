// Fuzzes the FTP listing parser: the bytes are parsed as one line (every pointer the parser hands
// back must lie inside it) and as a whole listing, through the byte and the wxString doors (both
// must agree, and every entry must be a usable folder name of a known kind).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "package/text_bytes.h"
#include "transfer/ftp_listing_parser.h"

namespace {

void CheckInside(const char* line, int length, const char* part, int partLength)
{
    if (!part) {
        if (partLength != 0)
            std::abort();
        return;
    }
    if (part < line || partLength < 0 || part + partLength > line + length)
        std::abort();
}

void CheckEntries(const std::vector<FtpListEntry>& entries)
{
    for (const FtpListEntry& entry : entries) {
        if (entry.kind != kFtpListFolder && entry.kind != kFtpListLink)
            std::abort();
        const std::string name = WxToBytes(entry.name);
        if (name.empty() || name.front() == ' ' || name.back() == ' ')
            std::abort();
        for (unsigned char c : name)
            if (c == '/' || c < 0x20 || c == 0x7F)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* line = reinterpret_cast<const char*>(data);
    const int length = static_cast<int>(size);
    FtpParseResult result;
    if (ParseFtpListLine(result, line, length)) {
        CheckInside(line, length, result.name, result.namelen);
        CheckInside(line, length, result.id, result.idlen);
    }

    const std::string bytes(line, size);
    std::vector<FtpListEntry> fromBytes;
    ParseListingBytes(bytes, fromBytes);
    CheckEntries(fromBytes);

    const wxString listing = BytesToWx(bytes);
    std::vector<FtpListEntry> fromText;
    ParseListing(listing, fromText);
    if (fromText.size() != fromBytes.size())
        std::abort();
    for (size_t i = 0; i < fromText.size(); ++i)
        if (fromText[i].name != fromBytes[i].name || fromText[i].kind != fromBytes[i].kind)
            std::abort();

    // The line walk always moves forward and ends at the text's end.
    size_t pos = 0;
    while (pos < listing.length()) {
        size_t end = 0;
        NextListingLine(listing, pos, end);
        if (end < pos || end > listing.length())
            std::abort();
        pos = end + 1;
    }
    return 0;
}
