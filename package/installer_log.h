#pragma once
// The run's log file and the in-memory journal of the items the installer transferred or
// created (so that a repeated upload skips what is done, and the roll-back knows what to
// remove). One InstallerLog per run, owned by the installer context.
//
// Log lines: each non-blank entry starts with the local time "[YYYY/MM/DD HH:MM:SS] ", once
// per entry even when the text has several lines; a blank entry (empty or only white space)
// is written as it is. The log adds no line end; callers end their texts with "\n". Every
// entry is one write followed by a flush. Entries written before Open (or after a failed
// Open) are dropped.
//
// NEVER write a password or a URL with a login into the log: use InstallTarget's login-free
// builders (GetFtpUrl, GetWebUrlNoLogin, ...). As a last line of defence, an entry's URLs lose
// any "user:password@" before they are written.
//
// Threads: WriteLine and every journal operation may be called from any thread; the log
// guards its file and its journal with locks of its own.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>
#include <cstdio>
#include <wx/string.h>

#include "package/install_target.h"
#include "package/private_temp_folders.h"

enum JournalType { kJournalRemote = 1, kJournalLocal = 2 };  // item on the FTP server / local
enum JournalKind { kJournalFolder = 0, kJournalFile = 1 };

struct JournalRecord {
    virtual ~JournalRecord() = default;
    bool done = false;
    int kind = kJournalFile;
    wxString name;               // the item's path as the job gave it
    int type = kJournalRemote;
    int64_t size = 0;            // bytes; 0 for folders
    SharedTarget target;         // the target the item was made under
    // What identifies the finished file, so that a later run can tell it is still as it was
    // written: local files keep their modification time (nanoseconds since 1970; 0 when not
    // known, then the size alone counts). Remote files are known by their size.
    int64_t modified = 0;
};

class InstallerLog {
public:
    InstallerLog();
    virtual ~InstallerLog();
    InstallerLog(const InstallerLog&) = delete;
    InstallerLog& operator=(const InstallerLog&) = delete;

    // Closes an open file, then creates or truncates the path (not through a symlink).
    // True when a file is open now; the path is remembered only on success.
    bool Open(const wxString& path);
    // Like Open, but only ever a new file (O_EXCL, 0600): whatever already has the name (a file,
    // a link, a fifo another user planted) is left alone and the result is false, with errno's
    // value in *error (EEXIST for a name that is taken).
    bool Create(const wxString& path, int* error = nullptr);
    void Close();
    bool IsOpen() const;

    // One entry. A wxString is written byte for byte (see text_bytes.h); a text that holds
    // characters beyond one byte is written as UTF-8.
    void WriteLine(const char* text);
    void WriteLine(const std::string& text);
    void WriteLine(const wxString& text);

    // The whole log file; false when it cannot be read (never opened).
    bool ReadAll(wxString& out) const;
    bool ReadAllBytes(std::string& out) const;
    wxString GetPath() const;

    // Copies the log into a new private temporary file (0600 in a 0700 folder, ".txt") and
    // opens it with the desktop (platform/shell_open.h). `copyPath` receives the copy's path.
    // The copies are removed when the log goes (the driver's end).
    bool ShowCopy(wxString* copyPath = nullptr);

    // Journal. Indexes are positions in the journal, oldest first; RemoveOtherTargets shifts
    // the records after the removed ones.
    size_t AddJournalRecord(int type, int kind, const wxString& name, const InstallTarget& target,
                            int64_t size);
    // The same for a target shared already (a job's own): the record shares that object.
    size_t AddJournalRecord(int type, int kind, const wxString& name, const SharedTarget& target, int64_t size);
    void MarkDone(size_t index);
    // Marks the record done with the size and modification time of the finished file.
    void MarkDone(size_t index, int64_t size, int64_t modified);
    // True when some record of this type and exact (case-sensitive) name is done.
    bool IsDone(int type, const wxString& name) const;
    // The same for records made under this target only (SameJournalTarget): records of another
    // target may stay in the journal when their items could not be removed.
    bool IsDone(int type, const wxString& name, const InstallTarget& target) const;
    // Some record (done or not) of this type, name and place.
    bool HasRecord(int type, const wxString& name, const InstallTarget& target) const;
    // The newest done record of this type, name and place (out); false when there is none.
    bool FindDone(int type, const wxString& name, const InstallTarget& target, JournalRecord& out) const;
    // Calls `visit` for every record of this type made under this place, oldest first, with the
    // journal locked (visit must not call back into the log).
    void ForEachRecord(int type, const InstallTarget& target,
                       const std::function<void(const JournalRecord&)>& visit) const;
    void CollectByType(int type, std::vector<JournalRecord>& out) const;
    // Indexes of the records of this type made under another target, newest first. Remote:
    // host, user, folder, package folder or port differ; local: local folder or package
    // folder differ. The password takes no part (a corrected password is the same target).
    // Folders compare as places (ComparableFolder): "/srv/www" and "/srv/www/" are one.
    void FindOtherTargets(int type, const InstallTarget& target, std::vector<size_t>& out) const;
    bool HasOtherTargets(int type, const InstallTarget& target) const;
    bool RemoveOtherTargets(int type, const InstallTarget& target);
    // Erases the records at these indexes (any order); the other records keep their order.
    void RemoveRecords(const std::vector<size_t>& indexes);
    size_t JournalSize() const;
    JournalRecord GetJournalRecord(size_t index) const;

    // Whether two targets count as the same place for the journal (see FindOtherTargets).
    static bool SameJournalTarget(int type, const InstallTarget& a, const InstallTarget& b);

private:
    void WriteEntry(const std::string& text);
    void FindOtherTargetsLocked(int type, const InstallTarget& target,
                                std::vector<size_t>& out) const;
    void RemoveLocked(const std::vector<bool>& drop);
    // A journal record as the log keeps it: the name as UTF-8 bytes, the target shared, so that
    // a record costs little more than its name's length.
    struct StoredRecord {
        std::string name;
        SharedTarget target;
        int64_t size = 0;
        int64_t modified = 0;
        unsigned char type = kJournalRemote;
        unsigned char kind = kJournalFile;
        bool done = false;

        JournalRecord Record() const;
    };

    // The index of the newest record of this type and name (done ones only when asked; of this
    // place when a target is given); -1 when there is none.
    long long FindLocked(int type, const std::string& name, const InstallTarget* target, bool doneOnly) const;
    static uint64_t NameKey(int type, const std::string& name);
    static std::string NameBytes(const wxString& name);

    bool OpenWith(const wxString& path, int flags, int* error);

    mutable std::mutex fileLock_;
    FILE* file_ = nullptr;
    wxString path_;
    PrivateTempFolders copies_;

    mutable std::mutex journalLock_;
    std::vector<StoredRecord> journal_;
    std::unordered_multimap<uint64_t, uint32_t> index_;  // NameKey (type, name) -> every record
    SharedTarget lastTarget_;                            // the target of the newest record
};
