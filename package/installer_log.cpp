/*
 * Writes time-stamped entries to a log file and keeps, in memory, a journal of named records with
 * their type, target and done state. One mutex guards the file and its path, another the journal,
 * its name index and the last target used; adding a record releases the journal lock before the
 * name goes to the log. A record is marked done by the position it was given, and lookups go
 * through the hash index to the newest match. Removing records shifts later positions, so
 * positions obtained earlier must not be used afterwards.
 */
#include "package/installer_log.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "package/path_functions.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"

namespace {

bool IsBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsBlankEntry(const std::string& text)
{
    for (char c : text)
        if (!IsBlankByte(c))
            return false;
    return true;
}

// "[%Y/%m/%d %H:%M:%S] " in local time, without strftime's locale.
std::string TimePrefix()
{
    time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return "[0000/00/00 00:00:00] ";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "[%04d/%02d/%02d %02d:%02d:%02d] ", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

// Last line of defence: a URL whose authority carries "user:password@" loses the login before
// the entry reaches the file. Callers log login-free addresses in the first place.
std::string StripUrlLogins(const std::string& text)
{
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t scheme = text.find("://", pos);
        if (scheme == std::string::npos)
            break;
        size_t start = scheme + 3;
        size_t end = text.find_first_of("/ \t\r\n?#\"'<>", start);
        if (end == std::string::npos)
            end = text.size();
        size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
        out.append(text, pos, start - pos);
        if (at != std::string::npos && at >= start && at < end)
            start = at + 1;
        out.append(text, start, end - start);
        pos = end;
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string EntryBytes(const wxString& text)
{
    // One character above 0xFF turns the whole entry into UTF-8, so an entry does not mix two
    // encodings. Without such a character the text goes through WxToBytes.
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        if (static_cast<unsigned>((*it).GetValue()) > 0xFF) {
            wxScopedCharBuffer utf8 = text.utf8_str();
            return std::string(utf8.data(), utf8.length());
        }
    }
    return WxToBytes(text);
}

bool ReadFileBytes(const std::string& path, std::string& out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            close(fd);
            return false;
        }
        if (got == 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// Records share their target objects: a walk over them compares each object with the place
// once, not each record.
class PlaceMemo {
public:
    PlaceMemo(int type, const InstallTarget& place) : type_(type), place_(place) {}
    bool IsThePlace(const InstallTarget* target)
    {
        // Stores the pointer in the slot its comparison picks. Targets A, B, A, B with A as the
        // place cost two comparisons, whereas different other targets in turn replace each other
        // and are compared again. Addresses serve as identity, so a memo must not outlive the lock
        // that keeps the records in place.
        if (target != same_ && target != other_)
            (InstallerLog::SameJournalTarget(type_, *target, place_) ? same_ : other_) = target;
        return target == same_;
    }

private:
    int type_;
    const InstallTarget& place_;
    const InstallTarget* same_ = nullptr;
    const InstallTarget* other_ = nullptr;
};

} // namespace

InstallerLog::InstallerLog() = default;

InstallerLog::~InstallerLog()
{
    Close();
}

bool InstallerLog::Open(const wxString& path)
{
    return OpenWith(path, O_TRUNC, nullptr);
}

bool InstallerLog::Create(const wxString& path, int* error)
{
    return OpenWith(path, O_EXCL, error);
}

bool InstallerLog::OpenWith(const wxString& path, int flags, int* error)
{
    // The earlier file is closed before the new one is tried, so a failed open leaves no log open,
    // while path_ still names the earlier file.
    std::lock_guard<std::mutex> hold(fileLock_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
    std::string bytes = WxToBytes(path);
    // O_NOFOLLOW refuses a symbolic link at the path. The caller's flag makes the difference:
    // O_TRUNC empties an existing file, O_EXCL fails on one. Mode 0600 applies to a newly created
    // file.
    int fd = open(bytes.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    file_ = fdopen(fd, "w");
    if (!file_) {
        if (error)
            *error = errno;
        close(fd);
        return false;
    }
    path_ = path;
    return true;
}

void InstallerLog::Close()
{
    // path_ is kept, so the log can still be read or copied after it is closed.
    std::lock_guard<std::mutex> hold(fileLock_);
    if (file_) {
        fclose(file_);
        file_ = nullptr;
    }
}

bool InstallerLog::IsOpen() const
{
    std::lock_guard<std::mutex> hold(fileLock_);
    return file_ != nullptr;
}

void InstallerLog::WriteEntry(const std::string& text)
{
    // Logins are removed before the time is added. A blank entry gets no time, so "\n" stays a
    // bare line break; other entries get no line break added, so callers bring their own.
    std::string safe = text.find("://") == std::string::npos ? text : StripUrlLogins(text);
    std::string entry = IsBlankEntry(safe) ? safe : TimePrefix() + safe;
    std::lock_guard<std::mutex> hold(fileLock_);
    if (!file_ || entry.empty())
        return;
    fwrite(entry.data(), 1, entry.size(), file_);
    // Flushed with each entry, because ReadAllBytes opens the file by its path and would miss
    // bytes still in the buffer.
    fflush(file_);
}

void InstallerLog::WriteLine(const char* text)
{
    WriteEntry(text ? std::string(text) : std::string());
}

void InstallerLog::WriteLine(const std::string& text)
{
    WriteEntry(text);
}

void InstallerLog::WriteLine(const wxString& text)
{
    WriteEntry(EntryBytes(text));
}

bool InstallerLog::ReadAllBytes(std::string& out) const
{
    out.clear();
    wxString path = GetPath();
    if (path.empty())
        return false;
    return ReadFileBytes(WxToBytes(path), out);
}

bool InstallerLog::ReadAll(wxString& out) const
{
    out.clear();
    std::string bytes;
    if (!ReadAllBytes(bytes))
        return false;
    out = BytesToWx(bytes);
    return true;
}

wxString InstallerLog::GetPath() const
{
    std::lock_guard<std::mutex> hold(fileLock_);
    return path_;
}

bool InstallerLog::ShowCopy(wxString* copyPath)
{
    std::string content;
    if (!ReadAllBytes(content))
        return false;

    std::string folder;
    if (!copies_.Make("driver-log", folder))
        return false;
    // mkstemps replaces the six X in place and leaves the last 4 characters, ".txt", so file holds
    // the real name afterwards.
    std::string file = folder + "/log-XXXXXX.txt";
    int fd = mkstemps(&file[0], 4);  // 0600, O_EXCL
    if (fd < 0) {
        rmdir(folder.c_str());
        return false;
    }
    bool ok = WriteAllBytes(fd, content);
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        // A partial copy is no use to anyone: leave nothing behind.
        unlink(file.c_str());
        rmdir(folder.c_str());
        return false;
    }
    if (copyPath)
        *copyPath = BytesToWx(file);
    // The copy stays for the viewer to read until the driver ends.
    return ShellOpen(file);
}

uint64_t InstallerLog::NameKey(int type, const std::string& name)
{
    // FNV-1a over the type and the name's bytes.
    uint64_t hash = 1469598103934665603ull ^ static_cast<uint64_t>(type);
    for (char c : name) {
        // The cast keeps bytes above 0x7F from being sign-extended into the upper bits of the
        // hash. Different names can still share a key, so FindLocked compares the type and name as
        // well.
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string InstallerLog::NameBytes(const wxString& name)
{
    wxScopedCharBuffer utf8 = name.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

JournalRecord InstallerLog::StoredRecord::Record() const
{
    JournalRecord record;
    record.done = done;
    record.kind = kind;
    record.name = wxString::FromUTF8(name.data(), name.size());
    record.type = type;
    record.size = size;
    record.target = target;
    record.modified = modified;
    return record;
}

size_t InstallerLog::AddJournalRecord(int type, int kind, const wxString& name,
                                      const InstallTarget& target, int64_t size)
{
    SharedTarget shared;
    bool reused;
    {
        // Records of one job come under one target: they share one copy of it.
        std::lock_guard<std::mutex> hold(journalLock_);
        // The lock is released before the copy is made, because the other overload takes the same
        // non-recursive mutex. Should another thread change lastTarget_ in between, the cost is
        // one more copy of the target.
        reused = lastTarget_->SameAs(target);
        if (reused)
            shared = lastTarget_;
    }
    if (!reused && !shared->SameAs(target))  // an empty target keeps the shared empty one
        shared = SharedTarget(target);
    return AddJournalRecord(type, kind, name, shared, size);
}

size_t InstallerLog::AddJournalRecord(int type, int kind, const wxString& name, const SharedTarget& target,
                                      int64_t size)
{
    size_t index;
    {
        std::lock_guard<std::mutex> hold(journalLock_);
        StoredRecord record;
        record.name = NameBytes(name);
        record.target = target;
        record.size = size;
        // Type and kind are stored in one byte each, so values must lie in 0 to 255: a type of 256
        // would be stored as 0 and not be found under 256.
        record.type = static_cast<unsigned char>(type);
        record.kind = static_cast<unsigned char>(kind);
        // The size before push_back is the position the record is about to get, and the key is
        // computed before the name is moved away.
        index_.emplace(NameKey(type, record.name), static_cast<uint32_t>(journal_.size()));
        journal_.push_back(std::move(record));
        index = journal_.size() - 1;
        lastTarget_ = target;
    }
    WriteLine(name + "\n");
    return index;
}

void InstallerLog::MarkDone(size_t index)
{
    std::lock_guard<std::mutex> hold(journalLock_);
    if (index < journal_.size())
        journal_[index].done = true;
}

void InstallerLog::MarkDone(size_t index, int64_t size, int64_t modified)
{
    std::lock_guard<std::mutex> hold(journalLock_);
    // The first completion counts: after sizes 100 and then 200 are reported, the record keeps 100
    // and its first modified value.
    if (index >= journal_.size() || journal_[index].done)
        return;
    journal_[index].size = size;
    journal_[index].modified = modified;
    journal_[index].done = true;
}

// The caller must hold journalLock_. A null target matches any target, and -1 means no match. The
// index does not promise newest-first order, so the highest position wins: with one name at 2 and
// 7, and 7 not yet done, doneOnly gives 2, otherwise 7.
long long InstallerLog::FindLocked(int type, const std::string& name, const InstallTarget* target, bool doneOnly) const
{
    long long newest = -1;
    auto range = index_.equal_range(NameKey(type, name));
    for (auto it = range.first; it != range.second; ++it) {
        const StoredRecord& record = journal_[it->second];
        if (static_cast<long long>(it->second) < newest || (doneOnly && !record.done) || record.type != type ||
            record.name != name)
            continue;
        if (target && !SameJournalTarget(type, record.target, *target))
            continue;
        newest = it->second;
    }
    return newest;
}

bool InstallerLog::IsDone(int type, const wxString& name) const
{
    const std::string bytes = NameBytes(name);
    std::lock_guard<std::mutex> hold(journalLock_);
    return FindLocked(type, bytes, nullptr, true) >= 0;
}

bool InstallerLog::IsDone(int type, const wxString& name, const InstallTarget& target) const
{
    const std::string bytes = NameBytes(name);
    std::lock_guard<std::mutex> hold(journalLock_);
    return FindLocked(type, bytes, &target, true) >= 0;
}

bool InstallerLog::HasRecord(int type, const wxString& name, const InstallTarget& target) const
{
    const std::string bytes = NameBytes(name);
    std::lock_guard<std::mutex> hold(journalLock_);
    return FindLocked(type, bytes, &target, false) >= 0;
}

bool InstallerLog::FindDone(int type, const wxString& name, const InstallTarget& target, JournalRecord& out) const
{
    const std::string bytes = NameBytes(name);
    std::lock_guard<std::mutex> hold(journalLock_);
    const long long index = FindLocked(type, bytes, &target, true);
    // Without a match, out keeps what the caller had in it.
    if (index >= 0)
        out = journal_[static_cast<size_t>(index)].Record();
    return index >= 0;
}

void InstallerLog::ForEachRecord(int type, const InstallTarget& target,
                                 const std::function<void(const JournalRecord&)>& visit) const
{
    // The lock is held during each visit, so visit must not call back into a journal method of
    // this object; the mutex is not recursive and the thread would block on itself.
    std::lock_guard<std::mutex> hold(journalLock_);
    PlaceMemo place(type, target);
    for (const StoredRecord& record : journal_)
        if (record.type == type && place.IsThePlace(&*record.target))
            visit(record.Record());
}

void InstallerLog::CollectByType(int type, std::vector<JournalRecord>& out) const
{
    std::lock_guard<std::mutex> hold(journalLock_);
    for (const StoredRecord& record : journal_)
        if (record.type == type)
            out.push_back(record.Record());
}

bool InstallerLog::SameJournalTarget(int type, const InstallTarget& a, const InstallTarget& b)
{
    // Folders compare as the places they name ("/srv/www" is "/srv/www/", an FTP "" is "/").
    auto samePackageFolder = [&] {
        return ComparableFolder(a.packageFolder, false) == ComparableFolder(b.packageFolder, false);
    };
    // The password and web address do not take part, so a changed password still means the same
    // place. Types other than these two have no place to compare and always match, which means
    // RemoveOtherTargets drops none of them.
    if (type == kJournalRemote)
        return ComparableFolder(a.ftpFolder, false) == ComparableFolder(b.ftpFolder, false) &&
               a.ftpHost == b.ftpHost && a.ftpUser == b.ftpUser && a.ftpPort == b.ftpPort && samePackageFolder();
    if (type == kJournalLocal)
        return ComparableFolder(a.localDir, true) == ComparableFolder(b.localDir, true) && samePackageFolder();
    return true;
}

void InstallerLog::FindOtherTargetsLocked(int type, const InstallTarget& target,
                                          std::vector<size_t>& out) const
{
    PlaceMemo place(type, target);
    // Counts down, newest record first, with the test made before the decrement so that position 0
    // is reached and an empty journal is skipped. Differing records at 0, 2 and 5 are appended as
    // 5, 2, 0.
    for (size_t i = journal_.size(); i-- > 0;) {
        const StoredRecord& record = journal_[i];
        if (record.type == type && !place.IsThePlace(&*record.target))
            out.push_back(i);
    }
}

void InstallerLog::FindOtherTargets(int type, const InstallTarget& target,
                                    std::vector<size_t>& out) const
{
    std::lock_guard<std::mutex> hold(journalLock_);
    FindOtherTargetsLocked(type, target, out);
}

bool InstallerLog::HasOtherTargets(int type, const InstallTarget& target) const
{
    std::vector<size_t> found;
    FindOtherTargets(type, target, found);
    return !found.empty();
}

bool InstallerLog::RemoveOtherTargets(int type, const InstallTarget& target)
{
    // Search and removal share one hold of the lock; otherwise another thread could shift the
    // positions just found.
    std::lock_guard<std::mutex> hold(journalLock_);
    std::vector<size_t> found;
    FindOtherTargetsLocked(type, target, found);
    if (found.empty())
        return true;
    std::vector<bool> drop(journal_.size(), false);
    for (size_t index : found)
        drop[index] = true;
    RemoveLocked(drop);
    return true;
}

void InstallerLog::RemoveRecords(const std::vector<size_t>& indexes)
{
    std::lock_guard<std::mutex> hold(journalLock_);
    std::vector<bool> drop(journal_.size(), false);
    bool any = false;
    for (size_t index : indexes) {
        // Positions past the end are ignored and a duplicate sets the same flag again; all
        // positions refer to the journal before the call.
        if (index < drop.size()) {
            drop[index] = true;
            any = true;
        }
    }
    if (any)
        RemoveLocked(drop);
}

// The caller holds journalLock_, and drop needs one entry per record. Kept records move down in
// their order: dropping 1 out of four moves 2 to 1 and 3 to 2, then the size becomes 3.
void InstallerLog::RemoveLocked(const std::vector<bool>& drop)
{
    size_t kept = 0;
    for (size_t i = 0; i < journal_.size(); ++i) {
        if (drop[i])
            continue;
        if (kept != i)
            journal_[kept] = std::move(journal_[i]);
        ++kept;
    }
    journal_.resize(kept);
    // Indexes moved: the name index is built again in one pass.
    index_.clear();
    for (size_t i = 0; i < journal_.size(); ++i)
        index_.emplace(NameKey(journal_[i].type, journal_[i].name), static_cast<uint32_t>(i));
}

size_t InstallerLog::JournalSize() const
{
    std::lock_guard<std::mutex> hold(journalLock_);
    return journal_.size();
}

JournalRecord InstallerLog::GetJournalRecord(size_t index) const
{
    std::lock_guard<std::mutex> hold(journalLock_);
    // Another thread may remove records after JournalSize was read, so a position past the end
    // gives a default record.
    return index < journal_.size() ? journal_[index].Record() : JournalRecord();
}
