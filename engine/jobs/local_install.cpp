#include "engine/jobs/local_install.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>

#include "engine/archive/archive_factory.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/local_paths.h"
#include "package/archive.h"
#include "package/damaged_package_text.h"
#include "package/installer_log.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"

namespace {

constexpr int kReadSize = 8192;

bool EndsWithSlash(const std::string& text) { return !text.empty() && text.back() == '/'; }

bool IsWritableEntry(const ArchiveEntry& entry) { return entry.IsFile() || entry.IsFolder(); }

// The entry's name below the destination, or "" for the archive's top folder itself. False
// (with why) when the name could lead outside the destination.
bool RelativeNameOf(const ArchiveEntry& entry, const std::string& packageFolder, std::string& rel, std::string& why)
{
    if (!IsSafeRelativeName(entry.name, &why))
        return false;
    rel = WxToBytes(ReplaceTopFolder(BytesToWx(entry.name), BytesToWx(packageFolder)));
    if (entry.IsFolder() && !rel.empty() && !EndsWithSlash(rel))
        rel += '/';
    if (!rel.empty() && !IsSafeRelativeName(rel, &why))
        return false;
    return true;
}

// Folders below the destination, opened one component at a time without following symlinks,
// so that no name of the archive can reach outside it through a link planted on the way.
class FolderWalker {
public:
    ~FolderWalker()
    {
        CloseCached();
        if (root_ >= 0)
            close(root_);
    }

    // The destination itself is the user's choice and may be a link.
    bool OpenRoot(const std::string& destination)
    {
        root_ = open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return root_ >= 0;
    }

    // A new descriptor of the folder `rel` ("" or "a/b/"); -1 with errno set on failure.
    int OpenFolder(const std::string& rel) const { return localpath::OpenFolderBelow(root_, rel); }

    // The folder of a file, kept open while files of the same folder follow.
    int FolderOf(const std::string& folder)
    {
        if (cachedFd_ >= 0 && cachedFolder_ == folder)
            return cachedFd_;
        CloseCached();
        cachedFd_ = OpenFolder(folder);
        cachedFolder_ = folder;
        return cachedFd_;
    }

    // Makes the folder `prefix` ("a/b/") with `mode` (the umask applies). made: it did not exist.
    // False with errno on failure, also when something other than a real folder stands there.
    bool MakeFolder(const std::string& prefix, mode_t mode, bool& made)
    {
        made = false;
        std::string path = prefix.substr(0, prefix.size() - 1);
        const size_t slash = path.rfind('/');
        const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        const int parentFd = OpenFolder(parent);
        if (parentFd < 0)
            return false;
        bool ok = true;
        if (mkdirat(parentFd, name.c_str(), mode) == 0) {
            made = true;
        } else if (errno == EEXIST) {
            struct stat info;
            if (fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                ok = false;
            } else if (S_ISLNK(info.st_mode)) {
                errno = ELOOP;
                ok = false;
            } else if (!S_ISDIR(info.st_mode)) {
                errno = ENOTDIR;
                ok = false;
            }
        } else {
            ok = false;
        }
        const int saved = errno;
        close(parentFd);
        errno = saved;
        return ok;
    }

private:
    void CloseCached()
    {
        if (cachedFd_ >= 0)
            close(cachedFd_);
        cachedFd_ = -1;
        cachedFolder_.clear();
    }

    int root_ = -1;
    int cachedFd_ = -1;
    std::string cachedFolder_;
};

// A file's modification time in nanoseconds since 1970.
int64_t ModifiedTime(const struct stat& info)
{
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// A file being written below the destination, never through a link. A new name is written in
// place. An existing file is replaced only once its new data is complete: the data goes into a
// private temporary file beside it (0600, a name of served_temp_name.h, so that one a killed run
// left is never served as source and the next run knows it), renamed over it later, so that a
// cancel or an error leaves the old file whole (and a hard link's other names keep their data).
class TargetFile {
public:
    TargetFile() = default;
    TargetFile(const TargetFile&) = delete;
    TargetFile& operator=(const TargetFile&) = delete;
    ~TargetFile() { Discard(); }

    // `mode`: the new file's permission bits (the umask applies). existed: a regular file was
    // there. False with errno set.
    bool Open(int folderFd, const std::string& name, mode_t mode, bool& existed)
    {
        existed = false;
        folderFd_ = folderFd;
        fd_ = openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd_ >= 0 || errno != EEXIST)
            return fd_ >= 0;
        existed = true;
        struct stat before;
        if (fstatat(folderFd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISLNK(before.st_mode)) {
            errno = ELOOP;
            return false;
        }
        if (!S_ISREG(before.st_mode)) {
            errno = S_ISDIR(before.st_mode) ? EISDIR : EEXIST;
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string temp = ServedTempName(name, ServedTag());
            fd_ = openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                temp_ = temp;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int Fd() const { return fd_; }
    // What identifies the file once committed (FileIdentity).
    int64_t Size() const { return size_; }
    int64_t Modified() const { return modified_; }

    // Closes the finished file. A new file is in place now; a replacement waits beside the old
    // file under the temporary name (ReleaseTemporary) until the caller renames it. False with
    // errno.
    bool Close()
    {
        struct stat written;
        if (fstat(fd_, &written) == 0) {
            size_ = written.st_size;
            modified_ = ModifiedTime(written);
        }
        const bool closed = close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    // The replacement's temporary name ("" for a new file), now the caller's to rename or remove.
    std::string ReleaseTemporary()
    {
        std::string temp;
        temp.swap(temp_);
        return temp;
    }

    // Closes the file; a temporary file goes, the old file stays as it was. A new file written in
    // place stays (its journal record is not done, so a roll-back removes it).
    void Discard()
    {
        const int saved = errno;
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (!temp_.empty())
            unlinkat(folderFd_, temp_.c_str(), 0);
        temp_.clear();
        errno = saved;
    }

private:
    int folderFd_ = -1;
    int fd_ = -1;
    std::string temp_;
    int64_t size_ = 0;
    int64_t modified_ = 0;
};

// True when the file a done record names is still what the run wrote: a regular file of the
// recorded size and, when one was recorded, modification time (one fstatat, no link followed).
bool StillAsWritten(int folderFd, const std::string& name, const JournalRecord& record)
{
    struct stat now;
    if (folderFd < 0 || fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode))
        return false;
    return now.st_size == record.size && (record.modified == 0 || ModifiedTime(now) == record.modified);
}

// The permission bits an entry asks for, as unzip and tar keep them: only the 0777 bits (never
// setuid, setgid or sticky); `fallback` when the archive gives none.
mode_t EntryMode(const ArchiveEntry& entry, mode_t fallback)
{
    const std::string& text = entry.permissionText;
    if (text.empty() || text.size() > 4)
        return fallback;
    mode_t mode = 0;
    for (char c : text) {
        if (c < '0' || c > '7')
            return fallback;
        mode = mode * 8 + static_cast<mode_t>(c - '0');
    }
    return mode & 0777;
}

// The process's umask, read without changing it (umask(2) would, for every thread at once).
mode_t CurrentUmask()
{
    FILE* status = fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (!status)
        return mask;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        unsigned value = 0;
        if (sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    fclose(status);
    return mask;
}

// The folders this run makes, and the modes they end with. A folder is made open to its owner,
// so that the files inside it can be written, and gets a mode that shuts the owner out only at
// the end, as tar does; a folder entry that comes after the folder was made sets its mode then.
class FolderModes {
public:
    static constexpr mode_t kDefault = 0755;

    // The mode to make `prefix` with, its entry's mode when `entry` is the folder itself.
    mode_t MakeMode(const std::string& prefix, const std::string& rel, const ArchiveEntry& entry) const
    {
        return Wanted(prefix, rel, entry) | S_IRWXU;
    }
    void Made(const std::string& prefix, const std::string& rel, const ArchiveEntry& entry)
    {
        const mode_t wanted = Wanted(prefix, rel, entry);
        made_[prefix] = {wanted, (wanted & S_IRWXU) != S_IRWXU};
    }
    // A folder entry for a folder already made in this run.
    void LateEntry(const std::string& rel, const ArchiveEntry& entry)
    {
        auto found = made_.find(rel);
        if (found == made_.end() || !entry.IsFolder())
            return;
        const mode_t wanted = EntryMode(entry, kDefault);
        if (wanted != found->second.wanted)
            found->second = {wanted, true};
    }
    // The folders made, deepest first.
    std::vector<std::string> MadeDeepestFirst() const
    {
        std::vector<std::string> folders;
        for (const auto& folder : made_)
            folders.push_back(folder.first);
        std::stable_sort(folders.begin(), folders.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        return folders;
    }
    // Gives the folders that need it their final mode; false (errno set) on the first failure.
    bool Apply(const FolderWalker& walker) const
    {
        const mode_t mask = CurrentUmask();
        for (const auto& folder : made_) {
            if (!folder.second.fix)
                continue;
            const int fd = walker.OpenFolder(folder.first);
            if (fd < 0 || fchmod(fd, folder.second.wanted & ~mask) != 0) {
                const int saved = errno;
                if (fd >= 0)
                    close(fd);
                errno = saved;
                return false;
            }
            close(fd);
        }
        return true;
    }

private:
    struct Folder {
        mode_t wanted;
        bool fix;  // the mode it was made with is not its final one
    };
    static mode_t Wanted(const std::string& prefix, const std::string& rel, const ArchiveEntry& entry)
    {
        return entry.IsFolder() && prefix == rel ? EntryMode(entry, kDefault) : kDefault;
    }
    std::map<std::string, Folder> made_;
};


wxString ErrnoText(int error) { return BytesToWx(std::strerror(error)) + wxT("\n"); }

bool FolderError(PackageJobEnv& env, int error)
{
    const wxString text =
        wxGetTranslation(wxT("The following error occured when creating a package folder:\n")) + ErrnoText(error);
    env.Log(text);
    env.Error(2, text);
    return false;
}

bool FileError(PackageJobEnv& env, int error)
{
    const wxString text =
        wxGetTranslation(wxT("The following error occured while trying to write a package file to disk:\n")) +
        ErrnoText(error);
    env.Log(text);
    env.Error(2, text);
    return false;
}

bool ArchiveError(PackageJobEnv& env, archive& reader, const std::string& why)
{
    env.Log(BytesToWx("Error reading the package archive: " + why + "\n"));
    env.Error(2, UnreadablePackageMessage());
    reader.Close();
    return false;
}

// An entry whose name could lead outside the folder: nothing more is written.
bool RefusedEntry(PackageJobEnv& env, archive& reader, const ArchiveEntry& entry, const std::string& why)
{
    env.Log(BytesToWx("Error reading the package archive: refused entry " + PrintableName(entry.name) + ": " + why +
                      "\n"));
    env.Error(2, RefusedEntryMessage(entry.name));
    reader.Close();
    return false;
}

bool OpenPayload(PackageJobEnv& env, archive& reader)
{
    if (reader.OpenSection(env.installationPath, env.payloadOffset, env.payloadLength))
        return true;
    env.Log(wxT("Error in archive::OpenSection \n"));
    env.Error(2, UnreadablePackageMessage());
    return false;
}

} // namespace

wxString ReplaceTopFolder(const wxString& entryName, const wxString& packageFolderName)
{
    int separator = entryName.Find('/');
    if (separator == wxNOT_FOUND)
        separator = entryName.Find('\\');
    if (separator == wxNOT_FOUND)
        return entryName;
    if (packageFolderName.empty())
        return entryName.Mid(separator + 1);
    return packageFolderName + entryName.Mid(separator);
}

bool ExtractLocal(PackageJobEnv& env)
{
    std::unique_ptr<archive> reader;
    if (env.archiveKind == ArchiveKindZip || env.archiveKind == ArchiveKindGzip)
        reader = MakeArchiveReader(env.archiveKind);
    if (!reader) {
        env.Log(wxT("Unable to read the package archive: the payload is neither a zip nor a tar.gz archive.\n"));
        env.Error(2, UnreadablePackageMessage());
        return false;
    }
    return ExtractLocal(env, *reader);
}

namespace {

// One extraction into the destination folder. A reader that walks its names cheaply (zip) is
// walked once first: every name is checked and the totals are known before anything is written.
// A tar.gz payload is inflated once: names are checked as the walk reaches them, the totals come
// from the package, and a refused name or damage found on the way undoes exactly what this run
// wrote (the files it created, the folders it made, its journal records), so the folder is left
// as it was. Either way a file that stood there already is replaced only at the end, once the
// whole archive has been read.
class Extraction {
public:
    Extraction(PackageJobEnv& env, archive& reader, const std::string& destination, const std::string& packageFolder)
        : env_(env), reader_(reader), destination_(destination), packageFolder_(packageFolder),
          onePass_(!reader.WalksCheaply()), firstRecord_(env.log->JournalSize())
    {
        buffer_.resize(kReadSize);
    }

    bool Run();

private:
    bool CountAndCheck();
    bool MakeFolders(const std::string& rel, const ArchiveEntry& entry);
    bool WriteFile(const std::string& rel, ArchiveEntry& entry);
    bool Finish();

    bool Refused(const ArchiveEntry& entry, const std::string& why);
    bool Damaged(const std::string& why);
    bool Stop();  // a cancel: what was written stays for a rerun or the roll-back
    bool Failed(bool folder, int error);
    void DiscardReplacements();
    void Undo();

    struct Replacement;
    struct KeptName {
        std::string name;  // "" when none was made
        size_t record = 0;  // its journal record
    };
    bool KeepUsersFile(int folderFd, const Replacement& file, KeptName& kept);
    void DropKeptName(int folderFd, const KeptName& kept);

    struct Replacement {
        std::string folder;  // below the destination, "" or "a/b/"
        std::string name;
        std::string temporary;
        long long journalId;  // -1: a file of the user's, kept aside until the install ends
        int64_t size;
        int64_t modified;
        mode_t mode;  // the entry's, given once the file has its name
    };

    PackageJobEnv& env_;
    archive& reader_;
    const std::string destination_;
    const std::string packageFolder_;
    const bool onePass_;
    const size_t firstRecord_;  // the journal records from here on are this run's
    FolderWalker walker_;
    FolderModes folderModes_;
    std::set<std::string> foldersHandled_;
    std::set<std::string> foldersSwept_;  // stray replacements of a killed run removed
    std::unordered_set<size_t> replacementRecords_;  // this run's records of files that stood there
    std::vector<Replacement> replacements_;
    std::vector<char> buffer_;
    long long totalBytes_ = 0;
    int entryCount_ = 0;
    long long bytesDone_ = 0;
    int fileNumber_ = 0;
};

bool Extraction::Run()
{
    if (!onePass_ && !CountAndCheck())
        return false;
    if (onePass_) {
        // The package's own totals (0 or less: not known, then what the walk has seen).
        totalBytes_ = std::max<long long>(0, env_.payloadBytes);
        entryCount_ = std::max(0, env_.payloadItems);
        reader_.SetCheckBeforeData(false);
    }
    env_.uploadedBytes = totalBytes_;
    if (!OpenPayload(env_, reader_))
        return false;
    if (!walker_.OpenRoot(destination_)) {
        const int error = errno;
        reader_.Close();
        return FolderError(env_, error);
    }
    ArchiveEntry entry;
    while (reader_.NextEntry(entry)) {
        if (!IsWritableEntry(entry)) {
            env_.Log(BytesToWx("Skipping archive entry " + PrintableName(entry.name) + " (not a file or folder)\n"));
            if (!reader_.SkipEntry(entry))
                return Damaged(reader_.ErrorText());
            continue;
        }
        std::string rel, why;
        if (!RelativeNameOf(entry, packageFolder_, rel, why))
            return Refused(entry, why);
        if (!MakeFolders(rel, entry))
            return false;
        if (rel.empty() || EndsWithSlash(rel)) {
            if (!reader_.SkipEntry(entry))
                return Damaged(reader_.ErrorText());
            continue;
        }
        if (!WriteFile(rel, entry))
            return false;
    }
    if (reader_.Failed())
        return Damaged(reader_.ErrorText());
    reader_.Close();
    return Finish();
}

// First walk (zip): totals, and every name checked before anything is written.
bool Extraction::CountAndCheck()
{
    if (!OpenPayload(env_, reader_))
        return false;
    ArchiveEntry entry;
    while (reader_.NextEntry(entry)) {
        ++entryCount_;
        totalBytes_ += entry.size;
        std::string rel, why;
        if (IsWritableEntry(entry) && !RelativeNameOf(entry, packageFolder_, rel, why))
            return RefusedEntry(env_, reader_, entry, why);
        if (!reader_.SkipEntry(entry))
            return ArchiveError(env_, reader_, reader_.ErrorText());
    }
    if (reader_.Failed())
        return ArchiveError(env_, reader_, reader_.ErrorText());
    reader_.Close();
    return true;
}

bool Extraction::MakeFolders(const std::string& rel, const ArchiveEntry& entry)
{
    for (size_t pos = 1; pos < rel.size(); ++pos) {
        if (rel[pos] != '/')
            continue;
        const std::string prefix = rel.substr(0, pos + 1);
        if (!foldersHandled_.insert(prefix).second) {
            if (prefix == rel)
                folderModes_.LateEntry(rel, entry);
            continue;
        }
        if (!env_.CheckPoint())
            return Stop();
        bool made = false;
        if (!walker_.MakeFolder(prefix, folderModes_.MakeMode(prefix, rel, entry), made))
            return Failed(true, errno);
        if (!made)
            continue;
        folderModes_.Made(prefix, rel, entry);
        const wxString journalName = BytesToWx(destination_ + prefix);
        if (!env_.log->IsDone(kJournalLocal, journalName, env_.target))
            env_.log->MarkDone(env_.log->AddJournalRecord(kJournalLocal, kJournalFolder, journalName, env_.target, 0));
    }
    return true;
}

bool Extraction::WriteFile(const std::string& rel, ArchiveEntry& entry)
{
    const std::string full = destination_ + rel;
    const wxString path = BytesToWx(full);
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const int folderFd = walker_.FolderOf(folder);
    if (folderFd < 0)
        return Failed(false, errno);
    if (foldersSwept_.insert(folder).second && localpath::RemoveStrayTemporaries(folderFd) > 0)
        env_.Log(BytesToWx("Removed replacements an earlier run left unfinished in " +
                           PrintableName(destination_ + folder) + "\n"));
    // A file an earlier run finished is passed over while it is still as that run left it; one
    // emptied, changed or removed since is written again.
    JournalRecord finished;
    if (env_.log->FindDone(kJournalLocal, path, env_.target, finished) && StillAsWritten(folderFd, name, finished)) {
        bytesDone_ += entry.size;
        if (!reader_.SkipEntry(entry))
            return Damaged(reader_.ErrorText());
        return true;
    }
    bool existed = false;
    TargetFile file;
    if (!file.Open(folderFd, name, EntryMode(entry, 0644), existed))
        return Failed(false, errno);
    // A file that was there is rewritten as ours to record only when an earlier run of this
    // target made it; one that was there before any run is the user's and never journalled.
    long long journalId = -1;
    if (!existed || env_.log->HasRecord(kJournalLocal, path, env_.target)) {
        journalId = static_cast<long long>(
            env_.log->AddJournalRecord(kJournalLocal, kJournalFile, path, env_.target, entry.size));
        if (existed)
            replacementRecords_.insert(static_cast<size_t>(journalId));
    } else {
        env_.Log(BytesToWx("Overwriting an existing file not made by the installer: " + PrintableName(full) + "\n"));
    }

    ArchiveEntryStream* stream = reader_.CurrentEntryStream();
    if (!stream) {
        // A file whose data cannot be read must not be left behind as an empty file that looks
        // installed.
        return Damaged("entry " + PrintableName(entry.name) + " cannot be read");
    }
    long long fileBytes = 0;
    for (;;) {
        const int got = stream->Read(buffer_.data(), kReadSize);
        if (got < 0)
            return Damaged(reader_.ErrorText().empty() ? "damaged entry data" : reader_.ErrorText());
        if (got == 0)
            break;
        if (!WriteAllBytes(file.Fd(), buffer_.data(), static_cast<size_t>(got)))
            return Failed(false, errno);
        bytesDone_ += got;
        fileBytes += got;
        if (!env_.CheckPoint())
            return Stop();
        if (env_.extractSink) {
            env_.extractSink->OnExtractProgress(fileBytes, bytesDone_, entry.size, std::max(totalBytes_, bytesDone_),
                                                BytesToWx(name), fileNumber_, std::max(entryCount_, fileNumber_ + 1));
        }
    }
    if (!stream->Finished() || fileBytes != entry.size)
        return Damaged("entry " + PrintableName(entry.name) + " ends early");
    if (!file.Close())
        return Failed(false, errno);
    const std::string temporary = file.ReleaseTemporary();
    if (!temporary.empty())
        replacements_.push_back(
            {folder, name, temporary, journalId, file.Size(), file.Modified(), EntryMode(entry, 0644)});
    else if (journalId >= 0)
        env_.log->MarkDone(static_cast<size_t>(journalId), file.Size(), file.Modified());
    ++fileNumber_;
    return true;
}

// The whole archive is read: the replacements go into place, and folders get their last modes.
bool Extraction::Finish()
{
    env_.uploadedBytes = std::max(totalBytes_, bytesDone_);
    const mode_t mask = CurrentUmask();
    for (size_t i = 0; i < replacements_.size(); ++i) {
        const Replacement& file = replacements_[i];
        const int folderFd = walker_.OpenFolder(file.folder);
        bool moved = folderFd >= 0;
        // A user's file stays under a kept name (a second name of it, so that its own name never
        // goes missing) until the install ends: a roll-back names it back.
        KeptName kept;
        if (moved && file.journalId < 0 && !KeepUsersFile(folderFd, file, kept))
            moved = false;
        if (moved && renameat(folderFd, file.temporary.c_str(), folderFd, file.name.c_str()) != 0) {
            moved = false;
            DropKeptName(folderFd, kept);
        }
        moved = moved && fchmodat(folderFd, file.name.c_str(), file.mode & ~mask, AT_SYMLINK_NOFOLLOW) == 0;
        const int error = errno;
        if (folderFd >= 0)
            close(folderFd);
        if (!moved) {
            replacements_.erase(replacements_.begin(), replacements_.begin() + static_cast<std::ptrdiff_t>(i));
            DiscardReplacements();
            return FileError(env_, error);
        }
        if (file.journalId >= 0)
            env_.log->MarkDone(static_cast<size_t>(file.journalId), file.size, file.modified);
    }
    replacements_.clear();
    if (!folderModes_.Apply(walker_))
        return FolderError(env_, errno);
    return true;
}

bool Extraction::Refused(const ArchiveEntry& entry, const std::string& why)
{
    Undo();
    return RefusedEntry(env_, reader_, entry, why);
}

bool Extraction::Damaged(const std::string& why)
{
    if (onePass_)
        Undo();
    else
        DiscardReplacements();
    return ArchiveError(env_, reader_, why);
}

bool Extraction::Stop()
{
    env_.uploadedBytes = std::max(totalBytes_, bytesDone_);
    DiscardReplacements();
    reader_.Close();
    return false;
}

bool Extraction::Failed(bool folder, int error)
{
    DiscardReplacements();
    reader_.Close();
    return folder ? FolderError(env_, error) : FileError(env_, error);
}

bool Extraction::KeepUsersFile(int folderFd, const Replacement& file, KeptName& kept)
{
    int error = 0;
    if (!localpath::LinkKeptName(folderFd, file.name, kept.name, error))
        return false;
    // A name too long to lead back (kept "") is replaced as before.
    if (!kept.name.empty()) {
        kept.record = env_.log->AddJournalRecord(kJournalLocal, kJournalFile,
                                                 BytesToWx(destination_ + file.folder + kept.name), env_.target, 0);
        env_.log->MarkDone(kept.record);
    }
    return true;
}

// The file was not renamed over, so it still has its own name and the kept name is only a second
// name of it: a roll-back's rename of one onto the other would do nothing and leave a hidden
// copy. It goes now, with its record; one that cannot go is left to the roll-back, which removes
// a kept name of the file it was kept for. errno is kept.
void Extraction::DropKeptName(int folderFd, const KeptName& kept)
{
    if (kept.name.empty())
        return;
    const int saved = errno;
    if (unlinkat(folderFd, kept.name.c_str(), 0) == 0)
        env_.log->RemoveRecords({kept.record});
    errno = saved;
}

void Extraction::DiscardReplacements()
{
    for (const Replacement& file : replacements_) {
        const int folderFd = walker_.OpenFolder(file.folder);
        if (folderFd >= 0) {
            unlinkat(folderFd, file.temporary.c_str(), 0);
            close(folderFd);
        }
    }
    replacements_.clear();
}

// Removes what this run wrote, newest first, and forgets its journal records.
void Extraction::Undo()
{
    DiscardReplacements();
    auto remove = [this](const std::string& rel, bool folder) {
        std::string path = rel;
        if (EndsWithSlash(path))
            path.pop_back();
        const size_t slash = path.rfind('/');
        const int parentFd = walker_.OpenFolder(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        if (parentFd < 0)
            return;
        unlinkat(parentFd, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), folder ? AT_REMOVEDIR : 0);
        close(parentFd);
    };
    // This run's file records name the files it created (the rest it only meant to replace).
    std::vector<size_t> records;
    for (size_t i = env_.log->JournalSize(); i-- > firstRecord_;) {
        records.push_back(i);
        const JournalRecord record = env_.log->GetJournalRecord(i);
        const std::string name = WxToBytes(record.name);
        if (record.kind == kJournalFile && !replacementRecords_.count(i) &&
            name.compare(0, destination_.size(), destination_) == 0)
            remove(name.substr(destination_.size()), false);
    }
    for (const std::string& folder : folderModes_.MadeDeepestFirst())
        remove(folder, true);
    env_.log->RemoveRecords(records);
    env_.Log(wxT("The files this run wrote were removed again\n"));
}

} // namespace

bool ExtractLocal(PackageJobEnv& env, archive& reader)
{
    if (!env.log)
        return false;
    HandleOtherTargets(env, kJournalLocal,
                       wxGetTranslation(wxT("Settings changed.\n")) +
                           wxGetTranslation(wxT("Delete installation files created with previous settings?")),
                       &DeleteLocalRecords);
    if (!env.CheckPoint())
        return false;

    const std::string destination = localpath::Destination(WxToBytes(env.localFolder));
    const std::string packageFolder = WxToBytes(env.packageFolderName);
    if (env.localFolder.empty() || (!packageFolder.empty() && !IsSafeRelativeName(packageFolder)))
        return FolderError(env, EINVAL);
    Extraction extraction(env, reader, destination, packageFolder);
    return extraction.Run();
}

void DeleteLocalRecords(PackageJobEnv& env, const std::vector<JournalRecord>& records, std::vector<bool>& removed,
                        wxString& failure)
{
    // Each record lies below its own target's folder; it is reached from there without following
    // a link, so a folder swapped for a link since never leads the deletion elsewhere.
    struct Item {
        size_t record;
        std::string destination;
        std::string rel;
        bool folder;
    };
    removed.assign(records.size(), false);
    std::vector<Item> items;
    // Newest first: a file kept aside twice goes back to its oldest copy, the user's.
    for (size_t i = records.size(); i-- > 0;) {
        const JournalRecord& record = records[i];
        if (record.type != kJournalLocal)
            continue;
        const std::string destination = localpath::Destination(WxToBytes(record.target->localDir));
        const std::string name = WxToBytes(record.name);
        if (record.target->localDir.empty() || name.compare(0, destination.size(), destination) != 0)
            continue;
        const std::string rel = name.substr(destination.size());
        if (!IsSafeRelativeName(rel))
            continue;
        items.push_back({i, destination, rel, record.kind == kJournalFolder});
    }
    // Files first, then folders deepest first; only empty folders go (rmdir refuses the others).
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.folder != b.folder)
            return !a.folder;
        return a.folder && a.rel.size() > b.rel.size();
    });
    int kept = 0;
    for (const Item& item : items) {
        int error = 0;
        // An item already gone (or its whole folder) is what the removal is for.
        if (localpath::RemoveOrNameBack(item.destination, item.rel, item.folder, error) != localpath::Removal::Failed) {
            removed[item.record] = true;
            continue;
        }
        ++kept;
        env.Log(BytesToWx("Unable to remove " + PrintableName(item.destination + item.rel) + ": " + std::strerror(error) +
                          "\n"));
        if (failure.empty())
            failure = BytesToWx(PrintableName(item.destination + item.rel) + ": " + std::strerror(error));
    }
    if (kept == 0)
        env.Log(wxT("Removed the local installation files of the previous settings\n"));
}
