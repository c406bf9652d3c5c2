#include "transfer/ftp_transfer_job.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <functional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <wx/filename.h>
#include <wx/intl.h>

#include "package/installer_log.h"
#include "transfer/ftp_listing_parser.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "transfer/ftp_thread.h"

namespace {

// The empty test comes first because back() on an empty string is undefined.
bool EndsWithSlash(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Entries the queue holds: files and folders. Links, devices and the rest are passed over.
bool IsQueuedFolder(const ArchiveEntry& entry)
{
    // A file entry whose name ends in a slash counts as a folder. IsQueuedFile leaves out the same
    // names, so an entry is never both.
    return entry.IsFolder() || (entry.IsFile() && EndsWithSlash(entry.name));
}

bool IsQueuedFile(const ArchiveEntry& entry) { return entry.IsFile() && !EndsWithSlash(entry.name); }

// The item a delete or permission worker took last (an index into the caller's items): PopEntry
// and that worker's own report of its failure both run on the worker's thread.
constexpr size_t kNoItem = static_cast<size_t>(-1);
thread_local size_t t_itemInHand = kNoItem;

// A permission pass whose every connection the server refused waits this long before it tries
// one again, doubling each time (0.25 s to 8 s); the refusal after the last wait is reported.
constexpr int kFirstReconnectWaitMs = 250;
constexpr int kReconnectWaits = 6;

} // namespace

CFTPTransferJob::CFTPTransferJob(bool useServerPerms, bool chmodInOnePass, const ServerCaps& caps,
                                 TransferProgressSink* progressSink, InstallProgressSink* installSink,
                                 InstallerLog* installerLog, const wxString& basePath)
    : progressSink(progressSink),
      installerLog(installerLog),
      basePath(basePath),
      useServerPerms(useServerPerms),
      chmodInOnePass(chmodInOnePass),
      caps(caps),
      installSink(installSink)
{
}

CFTPTransferJob::~CFTPTransferJob()
{
    // A run always joins its workers before it returns; this only guards a job destroyed while
    // another thread still runs it.
    Abort();
}

// --- Queue ----------------------------------------------------------------------------------------------

bool CFTPTransferJob::QueueArchive(const InstallTarget& queueTarget, archive& reader)
{
    {
        // The old queue goes before anything is read, so entries of two archives never mix. The
        // lock is released again because AddEntry and refuse each take it themselves and
        // std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(queueLock);
        queue.clear();
        queueHead = 0;
    }
    totalBytes_ = 0;
    fileCount = 0;
    queueError.clear();
    refusedEntryName.clear();

    // Refusal is all or nothing: entries queued before the bad one are dropped too, so a run
    // cannot start on half an archive. It returns false so that callers can return its result
    // directly.
    auto refuse = [this](const std::string& why) {
        std::lock_guard<std::mutex> lock(queueLock);
        queue.clear();
        queueHead = 0;
        totalBytes_ = 0;
        fileCount = 0;
        queueError = BytesToWx(why);
        return false;
    };

    const std::string base = WxToBytes(basePath);
    const SharedTarget shared(queueTarget);  // one object for every entry
    ArchiveEntry entry;
    while (reader.NextEntry(entry)) {
        if (!IsQueuedFolder(entry) && !IsQueuedFile(entry)) {
            Log(BytesToWx("Skipping archive entry " + PrintableName(entry.name) + " (not a file or folder)\n"));
            // The entry's data must be passed over even when it is not queued, so that the reader
            // stands at the next entry.
            if (!reader.SkipEntry(entry))
                return refuse("The package archive is damaged: " + reader.ErrorText());
            continue;
        }
        std::string why;
        if (!IsSafeRelativeName(entry.name, &why)) {
            refusedEntryName = entry.name;
            return refuse("Refused archive entry " + PrintableName(entry.name) + ": " + why);
        }
        std::string path = entry.name;
        // The trailing slash is the only mark of a folder once an item is queued (see
        // QueuedItem::IsFolder), so it is added where the archive left it out.
        if (IsQueuedFolder(entry) && !EndsWithSlash(path))
            path += '/';
        const std::string::size_type slash = path.find('/');
        // The first folder of the archive name is replaced by the base path. With base "shop",
        // "pkg/img/a.png" becomes "shop/img/a.png"; with an empty base it becomes "img/a.png", and
        // the entry "pkg/" becomes empty and is not queued. A name without a slash stays as it is.
        if (slash != std::string::npos)
            path = base.empty() ? path.substr(slash + 1) : base + path.substr(slash);
        // The name is checked a second time because the path sent to the server is not the one
        // checked above: its first part was cut off or replaced.
        if (!path.empty() && !IsSafeRelativeName(path, &why)) {
            refusedEntryName = entry.name;
            return refuse("Refused remote path " + PrintableName(path) + ": " + why);
        }

        totalBytes_ += entry.size;
        if (!EndsWithSlash(path) && !path.empty())
            ++fileCount;
        if (!path.empty()) {
            // The length test guards the read of the tenth character, since the mode text may be
            // shorter.
            const bool custom = entry.modeText.size() >= 10 && (entry.modeText[9] == 't' || entry.modeText[9] == 'T');
            AddEntry(shared, BytesToWx(path), BytesToWx(entry.permissionText), custom,
                     IsQueuedFolder(entry) ? 0 : entry.size);
        }
        if (!reader.SkipEntry(entry))
            return refuse("The package archive is damaged: " + reader.ErrorText());
    }
    // NextEntry returns false both at the end of the archive and on damage; only Failed tells the
    // two apart.
    if (reader.Failed())
        return refuse("The package archive is damaged: " + reader.ErrorText());
    return true;
}

// Turns the compact queued form, with its byte strings, back into the wide strings the workers
// use. It is done when an entry is handed out, so a long queue does not hold both forms.
FtpQueueEntry QueuedItem::Entry() const
{
    FtpQueueEntry entry;
    entry.target = target;
    entry.path = BytesToWx(path);
    entry.modeText = BytesToWx(modeText);
    entry.custom = custom;
    entry.size = size;
    return entry;
}

bool QueuedItem::IsFolder() const { return !path.empty() && path.back() == '/'; }

// Gives the enclosing folder with its slash. For a folder the search starts before its own final
// slash, so "a/b/" gives "a/" just as "a/x.txt" does; "x.txt" gives an empty string.
std::string QueuedItem::Folder() const
{
    const size_t slash = path.rfind('/', IsFolder() ? path.size() - 2 : std::string::npos);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void CFTPTransferJob::CopyQueue(std::vector<FtpQueueEntry>& out) const
{
    std::lock_guard<std::mutex> lock(queueLock);
    out.clear();
    out.reserve(queue.size() - queueHead);
    for (size_t i = queueHead; i < queue.size(); ++i)
        out.push_back(queue[i].Entry());
}

// Moves the whole queue out by swapping storage, so no entry is copied. Entries already handed out
// are still in it, as queueHead only marks a position.
void CFTPTransferJob::TakeQueue(QueuedItems& out)
{
    std::lock_guard<std::mutex> lock(queueLock);
    out.clear();
    out.swap(queue);
    queueHead = 0;
}

bool CFTPTransferJob::PopEntry(FtpQueueEntry& entry, int& fileNumber)
{
    std::unique_lock<std::mutex> lock(queueLock);
    if (itemAt) {
        // A delete or permission pass: the caller's items, in this pass's order. The item this
        // worker took before is finished now.
        if (t_itemInHand != kNoItem) {
            t_itemInHand = kNoItem;
            if (--itemsInHand == 0)
                queueChanged.notify_all();
        }
        // A permission run goes on to its next pass on the same connections once no worker holds
        // an item of this one: connections made for each pass would meet the server still
        // counting those of the pass before while they close.
        while (queueHead >= itemOrder.size()) {
            if (nextPass >= laterPasses.size() || stopRequested.load())
                return false;
            if (itemsInHand == 0) {
                itemOrder = std::move(laterPasses[nextPass++]);
                queueHead = 0;
                queueChanged.notify_all();
            } else {
                queueChanged.wait(lock);
            }
        }
        t_itemInHand = itemOrder[queueHead++];
        ++itemsInHand;
        entry = itemAt(t_itemInHand);
    } else {
        if (queueHead >= queue.size())
            return false;
        entry = queue[queueHead++].Entry();
    }
    fileNumber = nextFileNumber;
    if (!entry.IsFolder())
        ++nextFileNumber;
    return true;
}

// A batch is any run of folders followed by files of one folder. The first file is taken whatever
// its size, and the later ones only while they fit. With a budget of 100, files of 60, 30 and 20
// in one folder give a batch of the first two, because only 10 is left for the third.
bool CFTPTransferJob::TakeBatch(UploadBatch& batch, long long budget, int maxFiles)
{
    batch = UploadBatch();
    std::lock_guard<std::mutex> lock(queueLock);
    // Near the end of the queue batches shrink, so that the last files spread over the workers.
    const int workers = std::max<int>(1, static_cast<int>(threads.size()));
    // With 40 files left and 4 workers a batch holds at most 40 / 8 = 5 files; below 16 left it
    // holds one. The outer max keeps the limit from reaching 0.
    maxFiles = std::max(1, std::min(maxFiles, filesLeft / (2 * workers)));
    long long bytes = 0;
    int files = 0;
    std::string folder;
    while (queueHead < queue.size()) {
        const QueuedItem& next = queue[queueHead];
        if (next.IsFolder()) {
            // A folder after a file starts the next batch, so folders always come before the files
            // within a batch and the queue order is kept.
            if (files > 0)
                break;
        } else if (files > 0) {
            if (files >= maxFiles || batch.streamed || next.Folder() != folder || next.size > budget - bytes)
                break;
        }
        batch.entries.push_back(next.Entry());
        batch.fileNumbers.push_back(nextFileNumber);
        ++queueHead;
        if (next.IsFolder())
            continue;
        if (files == 0) {
            folder = next.Folder();
            // A first file larger than the budget is marked as streamed and stays alone, since the
            // test above then admits no second file.
            batch.streamed = next.size > budget;
        }
        ++files;
        ++nextFileNumber;
        --filesLeft;
        bytes += next.size;
    }
    // A batch of folders alone takes no ticket, as it reads nothing from the archive. Tickets are
    // given under the queue lock, so their order is the order of the files in the queue.
    if (files > 0)
        batch.ticket = nextTicket++;
    return !batch.entries.empty();
}

// The strings are converted before the lock is taken, so the queue is held only for the push.
void CFTPTransferJob::AddEntry(const SharedTarget& entryTarget, const wxString& path, const wxString& modeText,
                               bool custom, long long size)
{
    QueuedItem item;
    item.target = entryTarget;
    item.path = WxToBytes(path);
    item.modeText = WxToBytes(modeText);
    item.custom = custom;
    item.size = size;
    std::lock_guard<std::mutex> lock(queueLock);
    queue.push_back(std::move(item));
}

// --- Folders and journal --------------------------------------------------------------------------------

int CFTPTransferJob::ClaimFolder(const wxString& path)
{
    // Exactly one caller per path gets FolderAbsent, and it has to make the folder and then call
    // MarkFolderDone. The others see FolderBeingMade or FolderExists. Test and claim share one
    // lock, or two workers could both think the folder is theirs to make.
    std::lock_guard<std::mutex> lock(folderLock);
    auto found = folders.find(path);
    if (found == folders.end()) {
        folders[path] = FolderBeingMade;
        return FolderAbsent;
    }
    return found->second;
}

void CFTPTransferJob::MarkFolderDone(const wxString& path)
{
    {
        std::lock_guard<std::mutex> lock(folderLock);
        folders[path] = FolderExists;
    }
    folderChanged.notify_all();
}

// Sleeps for at most 100 ms and returns nothing, so the caller has to look at the folder's state
// and the stop flag again. Waking does not mean that the folder exists.
void CFTPTransferJob::WaitForFolderStep(const wxString& path)
{
    std::unique_lock<std::mutex> lock(folderLock);
    folderChanged.wait_for(lock, std::chrono::milliseconds(100), [this, &path] {
        auto found = folders.find(path);
        return stopRequested.load() || found == folders.end() || found->second != FolderBeingMade;
    });
}

namespace {

// The folder part of a path ("" or "a/b/") and its last name.
void SplitPath(const wxString& path, wxString& folder, std::string& name)
{
    const int slash = path.Find('/', true);
    folder = slash == wxNOT_FOUND ? wxString() : path.Left(static_cast<size_t>(slash) + 1);
    name = WxToBytes(slash == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(slash) + 1));
}

} // namespace

ListedFolder ListedFolder::FromListing(const std::string& listing)
{
    ListedFolder folder;
    // An empty listing still counts as known: a folder listed as empty differs from one whose
    // contents could not be learned.
    folder.known = true;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        size_t length = end - start;
        // Lines may end in CR LF; a CR left on the line would go to the parser as part of it.
        if (length > 0 && listing[start + length - 1] == '\r')
            --length;
        FtpParseResult line;
        if (length > 0 && ParseFtpListLine(line, listing.data() + start, static_cast<int>(length)) == 1) {
            // Without a Unix type character, an entry counts as a file only if it can be fetched
            // and cannot be entered. Folders and links are left out.
            const bool file = line.unixType == '-' || (line.unixType == 0 && line.flagtryretr && !line.flagtrycwd);
            // An unknown size is kept as -1, which matches no real file size, so IsUploaded will
            // not accept the file; its name still counts as present for IsUsersFile.
            if (file && line.namelen > 0)
                folder.files[std::string(line.name, static_cast<size_t>(line.namelen))] =
                    line.sizetype == kFtpSizeUnknown ? -1 : line.size;
        }
        start = end + 1;
    }
    return folder;
}

void CFTPTransferJob::LoadJournalFacts()
{
    foldersMade.clear();
    foldersWithDoneFiles.clear();
    keptCopies.clear();
    if (!installerLog)
        return;
    installerLog->ForEachRecord(journalType, target, [this](const JournalRecord& record) {
        std::string original;
        if (record.done && KeptOriginalName(WxToBytes(record.name), original))
            keptCopies[BytesToWx(original)].push_back(record.name);
        if (record.kind == kJournalFolder) {
            if (record.done)
                foldersMade.insert(record.name);
            return;
        }
        if (record.done) {
            wxString folder;
            std::string name;
            SplitPath(record.name, folder, name);
            foldersWithDoneFiles.insert(folder);
        }
    });
}

// A listing can be spared only for a folder the journal records as made and in which no file was
// finished: no file there can pass IsUploaded, and IsUsersFile takes a missing listing as "not the
// user's". The root is always listed.
bool CFTPTransferJob::NeedsListing(const wxString& folder) const
{
    return folder.empty() || foldersMade.count(folder) == 0 || foldersWithDoneFiles.count(folder) > 0;
}

// To be called at most once per folder in a run: ListingOf hands out pointers that are read
// without the lock, so replacing a listing would change it under a reader.
void CFTPTransferJob::SetListing(const wxString& folder, ListedFolder listing)
{
    std::lock_guard<std::mutex> lock(folderLock);
    listings[folder] = std::move(listing);
}

const ListedFolder* CFTPTransferJob::ListingOf(const wxString& path, std::string& name)
{
    wxString folder;
    SplitPath(path, folder, name);
    std::lock_guard<std::mutex> lock(folderLock);
    auto found = listings.find(folder);
    // std::map entries stay where they are, and a listing is never changed once set.
    return found == listings.end() ? nullptr : &found->second;
}

// Journal and server must agree. If the journal has the file done with 5000 bytes but the server
// lists 4096, it is sent again; so is a file without a known listing.
bool CFTPTransferJob::IsUploaded(const wxString& path)
{
    JournalRecord finished;
    {
        std::lock_guard<std::mutex> lock(journalLock);
        if (!installerLog || !installerLog->FindDone(journalType, path, target, finished))
            return false;
    }
    std::string name;
    const ListedFolder* listing = ListingOf(path, name);
    if (!listing || !listing->known)
        return false;
    auto file = listing->files.find(name);
    return file != listing->files.end() && file->second == finished.size;
}

bool CFTPTransferJob::IsUsersFile(const wxString& path)
{
    // A name whose file an earlier step kept aside is the user's, whether or not the listing
    // shows it now (a rename into it may have been refused since).
    if (keptCopies.count(path) > 0)
        return true;
    std::string name;
    const ListedFolder* listing = ListingOf(path, name);
    if (!listing)
        return false;
    {
        std::lock_guard<std::mutex> lock(journalLock);
        if (installerLog && installerLog->HasRecord(journalType, path, target))
            return false;
    }
    return !listing->known || listing->files.count(name) > 0;
}

long long CFTPTransferJob::JournalFolder(const wxString& path)
{
    std::lock_guard<std::mutex> lock(journalLock);
    if (!installerLog)
        return -1;
    return static_cast<long long>(installerLog->AddJournalRecord(journalType, kJournalFolder, path, target, 0));
}

long long CFTPTransferJob::JournalFile(long long size, const wxString& path, bool usersFile)
{
    if (usersFile) {
        Log(BytesToWx("Overwriting an existing file not made by the installer: " + PrintableName(WxToBytes(path)) + "\n"));
        return -1;
    }
    std::lock_guard<std::mutex> lock(journalLock);
    if (!installerLog)
        return -1;
    return static_cast<long long>(installerLog->AddJournalRecord(journalType, kJournalFile, path, target, size));
}

std::vector<wxString> CFTPTransferJob::KeptCopiesOf(const wxString& path) const
{
    auto found = keptCopies.find(path);
    return found == keptCopies.end() ? std::vector<wxString>() : found->second;
}

bool CFTPTransferJob::IsListed(const wxString& path)
{
    std::string name;
    const ListedFolder* listing = ListingOf(path, name);
    return listing && listing->known && listing->files.count(name) > 0;
}

long long CFTPTransferJob::JournalServedName(long long size, const wxString& path)
{
    std::lock_guard<std::mutex> lock(journalLock);
    if (!installerLog)
        return -1;
    return static_cast<long long>(installerLog->AddJournalRecord(journalType, kJournalFile, path, target, size));
}

void CFTPTransferJob::JournalDone(long long id)
{
    std::lock_guard<std::mutex> lock(journalLock);
    if (installerLog && id >= 0)
        installerLog->MarkDone(static_cast<size_t>(id));
}

void CFTPTransferJob::FileDone(int index, long long size, const wxString&, long long id)
{
    // The journal is marked before the progress figures change, and its lock is released first, so
    // the two locks are never held together.
    if (id >= 0) {
        std::lock_guard<std::mutex> lock(journalLock);
        if (installerLog)
            installerLog->MarkDone(static_cast<size_t>(id));
    }
    std::lock_guard<std::mutex> lock(flightLock);
    if (progressSink) {
        if (id >= 0)
            progressSink->sentBytes += size;
        progressSink->finishedBytes += size;
    }
    if (index >= 0 && index < static_cast<int>(inFlight.size()))
        inFlight[static_cast<size_t>(index)] = InFlight();
}

void CFTPTransferJob::WorkerIdle(int index)
{
    std::lock_guard<std::mutex> lock(flightLock);
    if (index >= 0 && index < static_cast<int>(inFlight.size()))
        inFlight[static_cast<size_t>(index)] = InFlight();
}

// Stores this worker's figures and passes the sum over all workers to the sink. The sink is called
// with flightLock held, so it must not call FileDone or WorkerIdle from within the report.
bool CFTPTransferJob::WorkerProgress(int index, double dltotal, double dlnow, double ultotal, double ulnow,
                                     const wxString& path, int fileIndex, int fileCount)
{
    if (!progressSink)
        return false;
    // The sink is told under the lock FileDone takes, so a file is never counted both in flight
    // and finished (the figures would pass the job's total).
    std::lock_guard<std::mutex> lock(flightLock);
    // The slot is updated before the time check, so a report that is held back still counts in the
    // next sum.
    if (index >= 0 && index < static_cast<int>(inFlight.size()))
        inFlight[static_cast<size_t>(index)] = {static_cast<long long>(ultotal), static_cast<long long>(ulnow)};
    // However many connections send, the sink hears one report in 20 ms at most (and its answer,
    // the owner's cancel, is asked as often); a file's last bytes always reach it.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastForward < std::chrono::milliseconds(20) && ulnow < ultotal)
        return false;
    lastForward = now;
    // With one worker at 200 of 1000 bytes and another at 50 of 300, the sink gets size 1300 and
    // sent 250.
    double size = 0, sent = 0;
    for (const InFlight& file : inFlight) {
        size += static_cast<double>(file.size);
        sent += static_cast<double>(file.sent);
    }
    return progressSink->OnTransferProgress(dltotal, dlnow, size, sent, path, fileIndex, fileCount);
}

void CFTPTransferJob::Log(const wxString& text)
{
    std::lock_guard<std::mutex> lock(logLock);
    if (installerLog)
        installerLog->WriteLine(text);
}

// --- Pause gate, stop -------------------------------------------------------------------------------------

bool CFTPTransferJob::CheckPoint()
{
    // Holds the worker here while the job is paused. The stop flag is part of the condition, so a
    // paused worker can be ended without a Resume.
    std::unique_lock<std::mutex> lock(pauseLock);
    pauseChanged.wait(lock, [this] { return !paused || stopRequested.load(); });
    return true;
}

void CFTPTransferJob::Pause()
{
    std::lock_guard<std::mutex> lock(pauseLock);
    paused = true;
}

void CFTPTransferJob::Resume()
{
    {
        std::lock_guard<std::mutex> lock(pauseLock);
        paused = false;
    }
    pauseChanged.notify_all();
    // The worker that failed took its files' place in the archive order with it: the others could
    // only wait for it for ever, so after an upload error going on means ending the run.
    if (uploadFailed.load())
        StopAll();
}

void CFTPTransferJob::StopAll()
{
    {
        std::lock_guard<std::mutex> lock(pauseLock);
        stopRequested.store(true);
    }
    pauseChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(folderLock);
    }
    folderChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(turnLock);
    }
    turnChanged.notify_all();
    {
        std::lock_guard<std::mutex> lock(queueLock);
    }
    queueChanged.notify_all();
}

void CFTPTransferJob::Abort()
{
    RequestAbort();
    std::unique_lock<std::mutex> lock(threadsLock);
    runEnded.wait(lock, [this] { return !running; });
}

void CFTPTransferJob::SetTransferRate(int kilobytesPerSecond) { transferRate.store(kilobytesPerSecond); }

int CFTPTransferJob::GetTransferRate() const { return transferRate.load(); }

// --- Archive turn ----------------------------------------------------------------------------------------

ArchiveEntryStream* CFTPTransferJob::NextEntryStream(long long* entrySize)
{
    // The archive reader and currentEntry have no lock of their own; the archive turn protects
    // them, so this and SkipNextFile belong between WaitForTurn and EndTurn. Files are chosen by
    // the same test as in QueueArchive, which keeps streams and queued files in step.
    if (!archiveReader)
        return nullptr;
    while (archiveReader->NextEntry(currentEntry)) {
        if (IsQueuedFile(currentEntry)) {
            if (entrySize)
                *entrySize = currentEntry.size;
            return archiveReader->CurrentEntryStream();
        }
        if (!archiveReader->SkipEntry(currentEntry))
            return nullptr;
    }
    return nullptr;
}

// A file that needs no upload must still be passed over in the archive, or the next queued file
// would get its data. False means that no file was left or the reader failed.
bool CFTPTransferJob::SkipNextFile()
{
    long long size = 0;
    if (!NextEntryStream(&size))
        return false;
    return archiveReader->SkipEntry(currentEntry);
}

bool CFTPTransferJob::WaitForTurn(long long ticket)
{
    std::unique_lock<std::mutex> lock(turnLock);
    turnChanged.wait(lock, [this, ticket] { return turnNow == ticket || stopRequested.load(); });
    // A stop wins even when the ticket's turn has come, so no worker starts reading the archive in
    // a job that is ending.
    if (stopRequested.load())
        return false;
    if (progressSink)
        progressSink->currentBytes = 0;
    return true;
}

// Every ticket given out has to be ended, even if its files were not sent, or the workers behind
// it wait until the job stops. Only the current ticket moves the turn: after EndTurn(0) the turn
// is 1, and a second EndTurn(0) changes nothing.
void CFTPTransferJob::EndTurn(long long ticket)
{
    {
        std::lock_guard<std::mutex> lock(turnLock);
        if (turnNow == ticket)
            turnNow = ticket + 1;
    }
    // All waiters are woken because each waits for its own ticket; waking a single one could pick
    // the wrong worker.
    turnChanged.notify_all();
}

// --- Errors and item results ---------------------------------------------------------------------------------

wxString CFTPTransferJob::ErrorMessage(int result, const wxString& detail, const wxString& item)
{
    // A "421" reply must reach the window, which lowers the connection count on it.
    const bool tooMany = detail.Find(wxT("421")) != wxNOT_FOUND;
    if (!tooMany && (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_CONNECT))
        return wxGetTranslation(wxT("The connection with the FTP server has been lost.\n"));
    if (!tooMany && result == CURLE_OPERATION_TIMEDOUT)
        return wxGetTranslation(wxT("The FTP connection timed out."));
    return wxGetTranslation(wxT("An error was encountered while uploading files to the FTP server.\n")) + wxT("\n") +
           item + detail;
}

void CFTPTransferJob::ReportError(int mode, int result, const wxString& detail, const wxString& item)
{
    if (mode == FtpModePermissions && EndItemInHand(detail.StartsWith(wxT("421"))))
        return;
    {
        std::lock_guard<std::mutex> lock(errorLock);
        if (errorReported || stopRequested.load())
            return;
        errorReported = true;
        firstErrorResult = result;
        firstErrorText = ErrorMessage(result, detail, item);
        if (mode == FtpModeUpload)
            uploadFailed.store(true);
        Pause();
        if (installSink) {
            if (mode == FtpModeUpload)
                installSink->OnError(240, firstErrorText, false, false, -1);
            else if (mode == FtpModePermissions)
                installSink->OnError(241, firstErrorText, false, false, -1);
            return;
        }
    }
    // Nobody is told, so nobody would ever resume or abort the paused job: end the run, which
    // then fails with this first error.
    StopAll();
}

bool CFTPTransferJob::EndItemInHand(bool refusedConnection)
{
    std::lock_guard<std::mutex> lock(queueLock);
    if (!itemAt || t_itemInHand == kNoItem)
        return false;
    const bool takenBack = refusedConnection && !refusalsAreErrors;
    if (takenBack) {
        itemOrder.push_back(t_itemInHand);
        ++refusedWorkers;
    }
    t_itemInHand = kNoItem;
    --itemsInHand;
    queueChanged.notify_all();
    return takenBack;
}

bool CFTPTransferJob::WaitBeforeReconnecting(int wait)
{
    {
        std::unique_lock<std::mutex> lock(pauseLock);
        pauseChanged.wait_for(lock, std::chrono::milliseconds(kFirstReconnectWaitMs << wait),
                              [this] { return stopRequested.load(); });
    }
    CheckPoint();  // the window's pause holds here too
    return !stopRequested.load();
}

void CFTPTransferJob::RequestAbort()
{
    aborted.store(true);
    StopAll();
}

void CFTPTransferJob::CancelFromWorker() { RequestAbort(); }

int CFTPTransferJob::GetFirstErrorResult() const
{
    std::lock_guard<std::mutex> lock(errorLock);
    return firstErrorResult;
}

wxString CFTPTransferJob::GetFirstErrorText() const
{
    std::lock_guard<std::mutex> lock(errorLock);
    return firstErrorText;
}

int CFTPTransferJob::GetItemsDone() const
{
    std::lock_guard<std::mutex> lock(itemLock);
    return itemsDone;
}

namespace {

// The line break keeps the two parts from running together: target "a" with path "bc" and target
// "ab" with path "c" get different keys.
std::string RemovedKey(const InstallTarget& itemTarget, const wxString& path)
{
    return itemTarget.GetIdentityText() + '\n' + WxToBytes(path);
}

} // namespace

void CFTPTransferJob::ItemRemoved(const FtpQueueEntry& entry)
{
    std::lock_guard<std::mutex> lock(itemLock);
    removedItems.insert(RemovedKey(entry.target, entry.path));
    // Named back over whatever stood under the user's name: that is gone too.
    if (!entry.restoreTo.empty())
        removedItems.insert(RemovedKey(entry.target, entry.restoreTo));
}

bool CFTPTransferJob::WasRemoved(const InstallTarget& itemTarget, const wxString& path) const
{
    std::lock_guard<std::mutex> lock(itemLock);
    return removedItems.count(RemovedKey(itemTarget, path)) > 0;
}

// Keeps the first reason and ends the run. RunItemsOf can still return true after this, since it
// tests only aborted and whether the workers started, so the caller has to ask GetDeleteFailure.
void CFTPTransferJob::DeleteConnectionFailed(const wxString& why)
{
    {
        std::lock_guard<std::mutex> lock(itemLock);
        if (deleteFailure.empty())
            deleteFailure = why;
    }
    StopAll();
}

wxString CFTPTransferJob::GetDeleteFailure() const
{
    std::lock_guard<std::mutex> lock(itemLock);
    return deleteFailure;
}

void CFTPTransferJob::ItemDone(int mode, const wxString& path)
{
    // The sinks are called with itemLock held, which keeps their reports in order of itemsDone;
    // they must not call GetItemsDone from within.
    std::lock_guard<std::mutex> lock(itemLock);
    ++itemsDone;
    if (mode == FtpModeDelete && deleteSink) {
        wxString name = path;
        // wxFileName takes a path with a trailing slash as a folder and gives an empty full name,
        // so the slash is removed to show the folder's own name.
        if (name.EndsWith(wxT("/")))
            name.RemoveLast();
        // Items count folders too: the total is never below what is left, nor what is left below 0.
        deleteSink->OnDeleteProgress(3, std::max(0, itemCount - itemsDone - 1), std::max(fileCount, itemCount),
                                     wxFileName(name, wxPATH_UNIX).GetFullName(), itemsDone, itemCount);
    } else if (mode == FtpModePermissions && chmodSink) {
        chmodSink->OnChmodProgress(160, path, itemsDone - 1, itemCount);
    }
}

// --- Runs -------------------------------------------------------------------------------------------------------

bool CFTPTransferJob::RunThreads(int count, FtpJobMode mode, bool deleteFirst)
{
    if (count < 1)
        count = 1;
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        // The stop flags are tested under the same lock that guards the list, so no workers are
        // created for a job that is already stopped.
        if (aborted.load() || stopRequested.load())
            return false;
        for (int i = 0; i < count; ++i)
            threads.push_back(std::make_unique<CFTPThread>(useServerPerms, this, caps, i, basePath, mode, deleteFirst));
    }
    {
        std::lock_guard<std::mutex> lock(flightLock);
        inFlight.assign(static_cast<size_t>(count), InFlight());
    }
    // The list is complete before any worker runs, and does not change until they are joined.
    int started = 0;
    for (auto& worker : threads) {
        if (!worker->Run())
            break;
        ++started;
    }
    if (started < count) {
        Log(wxT("Error in CFTPTransferJob: a transfer worker could not be started\n"));
        StopAll();
    }
    JoinWorkers();
    return started == count;
}

// The joins run without threadsLock, so Abort can take it and wait meanwhile. Only the clearing is
// guarded; an empty list is what lets the next run or pass start.
void CFTPTransferJob::JoinWorkers()
{
    for (auto& worker : threads)
        worker->Join();
    std::lock_guard<std::mutex> lock(threadsLock);
    threads.clear();
}

// True means that the workers ran and nobody aborted, not that every file arrived: an upload error
// can end the run by StopAll alone, so the caller should also look at the first error.
bool CFTPTransferJob::RunUpload(int threadCount, const InstallTarget& runTarget, int runJournalType, bool deleteFirst)
{
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        if (running || !threads.empty() || aborted.load())
            return false;
        // Claiming the job under the lock turns away a second run started at the same moment.
        // Everything set up below then belongs to this run until the flag is cleared.
        running = true;
    }
    target = runTarget;
    journalType = runJournalType;
    {
        std::lock_guard<std::mutex> lock(queueLock);
        nextFileNumber = 0;
        nextTicket = 0;
        filesLeft = 0;
        for (size_t i = queueHead; i < queue.size(); ++i)
            if (!queue[i].IsFolder())
                ++filesLeft;
    }
    {
        std::lock_guard<std::mutex> lock(turnLock);
        // Must match nextTicket, which also starts at 0; otherwise the first batch would never get
        // its turn.
        turnNow = 0;
    }
    currentEntry.Clear();
    {
        std::lock_guard<std::mutex> lock(folderLock);
        folders.clear();
        listings.clear();
    }
    // Comes after target and journalType are set, as it picks the records by them, and before any
    // worker can call NeedsListing.
    LoadJournalFacts();
    const bool started = RunThreads(threadCount, FtpModeUpload, deleteFirst);
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        running = false;
    }
    runEnded.notify_all();
    return started && !aborted.load();
}

std::vector<std::vector<size_t>> CFTPTransferJob::PassesBy(size_t count,
                                                           const std::function<const SharedTarget&(size_t)>& targetOf,
                                                           const std::function<const std::string&(size_t)>& pathOf,
                                                           const std::function<size_t(size_t)>& lowestPassOf)
{
    // Items of different targets never wait for each other: each target is a group.
    std::vector<size_t> group(count);
    std::unordered_map<std::string, size_t> groups;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && targetOf(i).SharesWith(targetOf(i - 1)))
            group[i] = group[i - 1];
        else
            group[i] = groups.emplace(targetOf(i)->GetIdentityText(), groups.size()).first->second;
    }
    // One item per place: the journal may hold an item twice (a resumed run). The set holds
    // indexes, never copies of the paths.
    auto hashOf = [&](size_t i) { return std::hash<std::string>()(pathOf(i)) * 31 + group[i]; };
    auto same = [&](size_t a, size_t b) { return group[a] == group[b] && pathOf(a) == pathOf(b); };
    std::unordered_set<size_t, decltype(hashOf), decltype(same)> seen(count, hashOf, same);
    std::vector<size_t> unique;
    for (size_t i = 0; i < count; ++i)
        if (seen.insert(i).second)
            unique.push_back(i);
    // An item's pass is its height: files and empty folders 0, a folder one more than the
    // highest item inside it. Longer paths first, so every item is placed before the folders
    // around it, which then learn its height: linear in the items and their depth.
    std::vector<size_t> byLength = unique;
    std::stable_sort(byLength.begin(), byLength.end(),
                     [&](size_t a, size_t b) { return pathOf(a).size() > pathOf(b).size(); });
    std::unordered_map<std::string, size_t> needed;  // group + "\n" + folder -> the height asked of it
    std::vector<size_t> height(count, 0);
    std::string key;
    for (size_t i : byLength) {
        const std::string& path = pathOf(i);
        const std::string prefix = std::to_string(group[i]) + '\n';
        if (lowestPassOf)
            height[i] = lowestPassOf(i);
        if (!path.empty() && path.back() == '/') {
            key = prefix + path;
            auto found = needed.find(key);
            if (found != needed.end())
                height[i] = std::max(height[i], found->second);
        }
        for (size_t pos = 0; pos + 1 < path.size(); ++pos) {
            if (path[pos] != '/')
                continue;
            key.assign(prefix).append(path, 0, pos + 1);
            size_t& need = needed[key];
            need = std::max(need, height[i] + 1);
        }
    }
    std::vector<std::vector<size_t>> passes;
    for (size_t i : unique) {
        if (passes.size() <= height[i])
            passes.resize(height[i] + 1);
        passes[height[i]].push_back(i);
    }
    return passes;
}

std::vector<std::vector<size_t>> CFTPTransferJob::PassesOf(const std::vector<FtpQueueEntry>& items)
{
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (const FtpQueueEntry& item : items)
        paths.push_back(WxToBytes(item.path));
    // Copies kept aside of one file are named back one pass after another, newest first, so that
    // the oldest, the user's own, is the one left under its name.
    std::vector<size_t> newerCopies(items.size(), 0);
    std::unordered_map<std::string, size_t> copies;
    for (size_t i = items.size(); i-- > 0;)
        if (!items[i].restoreTo.empty())
            newerCopies[i] = copies[RemovedKey(*items[i].target, items[i].restoreTo)]++;
    return PassesBy(
        items.size(), [&items](size_t i) -> const SharedTarget& { return items[i].target; },
        [&paths](size_t i) -> const std::string& { return paths[i]; },
        [&newerCopies](size_t i) { return newerCopies[i]; });
}

bool CFTPTransferJob::IsRemovableRecord(const JournalRecord& record)
{
    if (record.type != kJournalRemote)
        return false;
    if (record.kind == kJournalFolder)
        return record.done;
    // A replacement that went into place left no file under its own name; a user's file that
    // was never kept aside is not there to name back.
    std::string original;
    if (KeptOriginalName(WxToBytes(record.name), original))
        return record.done;
    return !record.done || !IsServedTempName(WxToBytes(record.name));
}

std::vector<FtpQueueEntry> CFTPTransferJob::DeleteItemsOf(const std::vector<JournalRecord>& records)
{
    // A name a kept copy goes back to is the user's: what stands there goes by the rename over
    // it, never by a delete that could come after the user's file is back.
    std::unordered_set<std::string> namedBack;
    for (const JournalRecord& record : records) {
        std::string original;
        if (IsRemovableRecord(record) && KeptOriginalName(WxToBytes(record.name), original))
            namedBack.insert(RemovedKey(*record.target, BytesToWx(original)));
    }
    std::vector<FtpQueueEntry> items;
    for (const JournalRecord& record : records) {
        if (!IsRemovableRecord(record))
            continue;
        if (record.kind == kJournalFile && namedBack.count(RemovedKey(*record.target, record.name)) > 0)
            continue;
        FtpQueueEntry item;
        item.target = record.target;
        item.path = record.name;
        item.size = record.size;
        std::string original;
        if (KeptOriginalName(WxToBytes(record.name), original))
            item.restoreTo = BytesToWx(original);
        items.push_back(item);
    }
    return items;
}

// The passes must be run in the order returned, each finished before the next. Items with the same
// target and path appear once.
std::vector<std::vector<FtpQueueEntry>> CFTPTransferJob::SplitIntoPasses(const std::vector<FtpQueueEntry>& items)
{
    std::vector<std::vector<FtpQueueEntry>> passes;
    for (const std::vector<size_t>& pass : PassesOf(items)) {
        passes.emplace_back();
        for (size_t i : pass)
            passes.back().push_back(items[i]);
    }
    return passes;
}

bool CFTPTransferJob::RunItems(int threadCount, const std::vector<FtpQueueEntry>& items, FtpJobMode mode)
{
    // The lambdas refer to the caller's vector, which is sound because the run does not return
    // before its workers are joined. The passes are given as a function so that a single-pass run
    // need not work them out.
    return RunItemsOf(threadCount, items.size(), [&items](size_t i) { return items[i]; }, mode,
                      [&items] { return PassesOf(items); });
}

bool CFTPTransferJob::RunItems(int threadCount, const QueuedItems& items, FtpJobMode mode)
{
    return RunItemsOf(threadCount, items.size(), [&items](size_t i) { return items[i].Entry(); }, mode, [&items] {
        return PassesBy(
            items.size(), [&items](size_t i) -> const SharedTarget& { return items[i].target; },
            [&items](size_t i) -> const std::string& { return items[i].path; });
    });
}

bool CFTPTransferJob::RunPermissionWorkers(int connections, size_t count)
{
    {
        std::lock_guard<std::mutex> lock(queueLock);
        itemsInHand = 0;
        refusedWorkers = 0;
        refusalsAreErrors = false;
    }
    for (int waits = 0;;) {
        const int workers = std::max(1, std::min(connections, static_cast<int>(count)));
        if (!RunThreads(workers, FtpModePermissions, false))
            return false;
        int refused = 0;
        bool left = false;
        {
            std::lock_guard<std::mutex> lock(queueLock);
            refused = refusedWorkers;
            refusedWorkers = 0;
            itemsInHand = 0;
            left = queueHead < itemOrder.size() || nextPass < laterPasses.size();
        }
        if (refused == 0 || !left || stopRequested.load())
            return true;
        // The server counts more connections than these: its limit, or ours of the upload that it
        // still counts while they close. Go on with those it let in; when it let in none, one tries
        // again after a pause.
        const int admitted = workers - refused;
        connections = std::max(1, admitted);
        Log(wxString::Format(wxT("Too many FTP connections (%d) for the permissions... going on with %d\n"), workers,
                             connections));
        if (admitted > 0) {
            waits = 0;
            continue;
        }
        if (!WaitBeforeReconnecting(waits++))
            return true;
        if (waits == kReconnectWaits) {
            std::lock_guard<std::mutex> lock(queueLock);
            refusalsAreErrors = true;
        }
    }
}

bool CFTPTransferJob::RunItemsOf(int threadCount, size_t count, const std::function<FtpQueueEntry(size_t)>& itemOf,
                                 FtpJobMode mode, const std::function<std::vector<std::vector<size_t>>()>& passesOf)
{
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        if (running || !threads.empty() || aborted.load())
            return false;
        running = true;
    }
    {
        std::lock_guard<std::mutex> lock(itemLock);
        itemCount = static_cast<int>(count);
        itemsDone = 0;
    }
    bool started = true;
    // The queue names the caller's items by index: no pass copies them.
    {
        std::lock_guard<std::mutex> lock(queueLock);
        itemAt = itemOf;
        itemOrder.clear();
        queueHead = 0;
        nextFileNumber = 0;
        laterPasses.clear();
        nextPass = 0;
    }
    if (mode == FtpModePermissions) {
        std::vector<std::vector<size_t>> passes;
        if (chmodInOnePass) {
            passes.emplace_back(count);
            for (size_t i = 0; i < count; ++i)
                passes.back()[i] = i;
        } else {
            passes = passesOf();
        }
        {
            std::lock_guard<std::mutex> lock(queueLock);
            laterPasses = std::move(passes);
        }
        if (!stopRequested.load() && count > 0)
            started = RunPermissionWorkers(threadCount, count);
    } else {
        for (std::vector<size_t>& pass : passesOf()) {
            if (stopRequested.load() || !started)
                break;
            {
                std::lock_guard<std::mutex> lock(queueLock);
                itemOrder = std::move(pass);
                queueHead = 0;
                nextFileNumber = 0;
            }
            const int workers = std::max(1, std::min(threadCount, static_cast<int>(itemOrder.size())));
            if (!RunThreads(workers, mode, false))
                started = false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(queueLock);
        itemAt = nullptr;
        itemOrder.clear();
        laterPasses.clear();
    }
    {
        std::lock_guard<std::mutex> lock(threadsLock);
        running = false;
    }
    runEnded.notify_all();
    return started && !aborted.load();
}
