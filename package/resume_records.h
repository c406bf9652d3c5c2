#pragma once
// What a later run needs to go on with an installation that did not finish (cancelled, given up
// on the done page, the driver closed) without sending or writing finished files again: per
// remembered install target, the journal's records of that target, and the installer's own
// scaffolding a run left there (so that a later run's tidy or roll-back removes it), kept across
// runs in a private file beside the install state store's file (platform/registry_store.h), one
// file a target:
//   <folder of registry.ini>/resume-<MD5 of the store's package key>-<TargetIdentity>
//
// The file is written whole into a new temporary file (0600, O_EXCL, never through a link), then
// renamed into place, so a crash leaves the old file or the new one, never half of one. It holds
// no password and no login: the target is named by its identity only, each record by its type,
// kind, name (below the target), size and modification time. Names are length-prefixed, so no
// name can end a record early or forge another one. A file is bound to its package, its target
// and the package build (the payload key the caller gives); anything else is not read.
//
// Reading refuses, with a log line, a file that is not a private regular file of this user, is
// larger than kMaxFileBytes, damaged or cut short, or made for another package, target or build;
// a record whose name is not a safe relative name (IsSafeRelativeName), or whose fields do not
// fit, is passed over with a log line (names shown through PrintableName). The caller checks that
// a name lies inside its own target before it becomes a journal record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <wx/string.h>

#include "package/digests.h"

class InstallerLog;

// ResumeRecord types beside the journal's (1 on the FTP server, 2 in a local folder): an item of
// the installer's own scaffolding that a run left (a temporary created item: the work folder and
// what it holds, a file under a served temporary name), on the FTP server or in a local folder.
// A driver that knows only the journal's types passes them over.
constexpr int kResumeScaffoldRemote = 3;
constexpr int kResumeScaffoldLocal = 4;

struct ResumeRecord {
    int type = 1;           // JournalType: 1 on the FTP server, 2 in a local folder
    int kind = 1;           // JournalKind: 1 file, 0 folder (its name ends with "/")
    bool done = true;       // false: the file was begun but not finished (it is ours all the same)
    std::string name;       // below the target: remote relative to the FTP folder, local to the local folder
    int64_t size = 0;       // bytes (0 for folders)
    int64_t modified = 0;   // local files: nanoseconds since 1970 (0 when not known)

    bool operator==(const ResumeRecord& other) const
    {
        return type == other.type && kind == other.kind && done == other.done && name == other.name &&
               size == other.size && modified == other.modified;
    }
};

class ResumeRecords {
public:
    static constexpr size_t kMaxFileBytes = 32u << 20;  // a larger file is refused; saving stops short of it
    static constexpr size_t kMaxNameBytes = 4096;

    // The records of the target `identity` of the package whose state store key is `packageKey`
    // (CInstallStateStore::KeyPathFor), in `folder` (empty: the folder of the store's user file).
    ResumeRecords(const wxString& packageKey, const TargetIdentity& identity, const std::string& folder = std::string());

    // The folder of the install state store's user file ("" when no home folder is known).
    static std::string DefaultFolder();
    // The file's path; "" when there is no folder or the identity is not 32 hexadecimal digits
    // (nothing is then read, written or removed).
    std::string Path() const { return path_; }

    // Replaces the stored records with these; an empty list removes the file. When the records do
    // not fit into kMaxFileBytes, the first ones that fit are kept (logged); a name longer than
    // kMaxNameBytes is not kept. False when the file could not be written (the old one then stays
    // as it was).
    bool Save(const std::string& payloadKey, const std::vector<ResumeRecord>& records, InstallerLog* log = nullptr);
    // The stored records (appended to `records`); false when there is no file or it was refused.
    bool Load(const std::string& payloadKey, std::vector<ResumeRecord>& records, InstallerLog* log = nullptr) const;
    // Removes the file; true when it is gone (or was never there).
    bool Remove();

    // The file's bytes for these records (exposed for the tests of the reader).
    std::string Format(const std::string& payloadKey, const std::vector<ResumeRecord>& records, size_t* kept = nullptr) const;

private:
    std::string packageDigest_;
    std::string identity_;
    std::string folder_;
    std::string path_;
};
