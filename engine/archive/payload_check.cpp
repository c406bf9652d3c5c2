#include "engine/archive/payload_check.h"

#include <memory>

#include "engine/archive/archive_factory.h"
#include "package/safe_name.h"

bool CheckPayload(const std::string& path, std::int64_t offset, std::int64_t length, int archiveKind, wxString& message,
                  std::string& reason)
{
    message = UnreadablePackageMessage();
    std::unique_ptr<archive> reader = IsReadableArchiveKind(archiveKind) ? MakeArchiveReader(archiveKind) : nullptr;
    if (!reader) {
        reason = "the payload is neither a zip nor a tar.gz archive";
        return false;
    }
    reader->SetCheckBeforeData(false);  // the walk below reads it through anyway
    if (!reader->OpenSection(path, offset, length)) {
        reason = "the payload cannot be opened: " + reader->ErrorText();
        return false;
    }
    ArchiveEntry entry;
    while (reader->NextEntry(entry)) {
        std::string why;
        if ((entry.IsFile() || entry.IsFolder()) && !IsSafeRelativeName(entry.name, &why)) {
            message = RefusedEntryMessage(entry.name);
            reason = "refused entry " + PrintableName(entry.name) + ": " + why;
            reader->Close();
            return false;
        }
        if (!reader->SkipEntry(entry))
            break;
    }
    const bool damaged = reader->Failed();
    reason = damaged ? "the payload is damaged: " + reader->ErrorText() : std::string();
    reader->Close();
    if (damaged)
        return false;
    message.clear();
    return true;
}
