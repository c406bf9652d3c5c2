#pragma once
// One FTP job over many items, run by several CFTPThread workers at once, each with its own
// connection: the upload of the payload archive (mode 0), the deletion of uploaded items
// (mode 2, roll-back) and the permission pass (mode 3, "SITE chmod").
//
// The permission pass uses the upload's connections count and lowers it, as the upload does,
// when the server refuses connections with 421 (its limit, or connections of ours it still counts
// while they close): the refused workers' items go to the others, and when the server let none
// in, one connection tries again after a pause. Only a refusal that outlasts those pauses is
// reported, as any other error.
//
// The upload reads the one archive stream in queue order: a free worker takes the next batch of
// the queue with a ticket, and the archive turn serves the tickets in the order given out, so
// each worker's reads land on the files it took. Small files are read into memory under the turn
// and sent after it has passed on, so the connections send in parallel. The journal records what
// was made; a file's record is done only once the server confirmed it, so a later run with the
// same target skips exactly the finished files. A file of the user's that the upload replaces
// is never cut and never lost: see KeptCopiesOf.
//
// Threads: the run (RunUpload / RunItems) blocks on the install worker until its workers are
// joined. Pause, Resume, Abort and SetTransferRate come from the window thread (through the
// install worker's PausableTransfer forwarding). Abort is idempotent, may come before the
// workers exist, and never from a worker.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>
#include <wx/string.h>

#include "transfer/install_sinks.h"
#include "transfer/pausable_transfer.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"
#include "package/archive.h"
#include "package/install_target.h"
#include "transfer/transfer_progress_sink.h"

class CFTPThread;
class InstallerLog;
struct JournalRecord;


// One item of the job's queue.
struct FtpQueueEntry {
    SharedTarget target;   // where the item goes (host, port, login, FTP folder)
    wxString path;         // relative to the target's FTP folder; ends in "/" for a folder
    wxString modeText;     // octal permission text from the archive ("644"), "" when none
    bool custom = false;   // the archive marks the permissions as custom (sticky bit)
    long long size = 0;    // bytes; 0 for folders
    // Delete runs: the path is a user's file kept aside by an upload (served_temp_name.h); it is
    // named back to this path instead of removed.
    wxString restoreTo;

    bool IsFolder() const { return !path.empty() && path.Last() == '/'; }
};

// A queue entry as an upload job keeps it: the bytes of its texts, so an item costs a little over
// its path's length whatever the number of items. The upload hands its queue on this way to the
// permission pass.
struct QueuedItem {
    SharedTarget target;
    std::string path;
    std::string modeText;
    long long size = 0;
    bool custom = false;

    FtpQueueEntry Entry() const;
    bool IsFolder() const;
    std::string Folder() const;  // "" or "a/b/": where the item lies
};
using QueuedItems = std::vector<QueuedItem>;

// What an upload worker takes from the queue at once: the folders and files that follow each
// other in queue order (files of one folder, in memory together, or one larger file), and the
// ticket of their turn at the archive (-1 when the batch holds no file).
struct UploadBatch {
    std::vector<FtpQueueEntry> entries;
    std::vector<int> fileNumbers;  // per entry (a folder carries the number of the next file)
    long long ticket = -1;
    bool streamed = false;         // one file larger than the memory a batch may hold
};

enum FtpJobMode { FtpModeUpload = 0, FtpModeDelete = 2, FtpModePermissions = 3 };

// The files of a remote folder that existed before the upload, from one listing of it.
struct ListedFolder {
    bool known = false;                                 // false: the listing failed
    std::unordered_map<std::string, long long> files;   // name (bytes) -> size, -1 when not listed

    // Parses a LIST reply (its bytes); plain files only.
    static ListedFolder FromListing(const std::string& listing);
};

// State of a remote folder in the job's folder map (absent means nobody claimed it).
enum FolderClaim { FolderAbsent = 0, FolderExists = 1, FolderBeingMade = 2 };

class CFTPTransferJob : public PausableTransfer {
public:
    CFTPTransferJob(bool useServerPerms, bool chmodInOnePass, const ServerCaps& caps,
                    TransferProgressSink* progressSink, InstallProgressSink* installSink,
                    InstallerLog* installerLog, const wxString& basePath);
    ~CFTPTransferJob() override;
    CFTPTransferJob(const CFTPTransferJob&) = delete;
    CFTPTransferJob& operator=(const CFTPTransferJob&) = delete;

    // --- Owner ------------------------------------------------------------------------------------
    // Builds the upload queue from the archive (reading it to its end) and the totals. False when
    // an entry name is unsafe ("..", absolute, control characters) or the archive is damaged:
    // the queue is then empty, nothing may be sent, and GetQueueError() says why (for the log).
    bool QueueArchive(const InstallTarget& target, archive& reader);
    const wxString& GetQueueError() const { return queueError; }
    // The raw name of the entry QueueArchive refused; empty when it failed on damage.
    const std::string& GetRefusedEntryName() const { return refusedEntryName; }
    // The reader the workers read (opened again by the caller after QueueArchive). Not owned.
    void SetArchiveReader(archive* reader) { archiveReader = reader; }
    long long GetTotalBytes() const { return totalBytes_; }
    int GetFileCount() const { return fileCount; }
    // Totals for a permission or delete run, whose items do not come from QueueArchive.
    void SetTotals(long long bytes, int files)
    {
        totalBytes_ = bytes;
        fileCount = files;
    }
    void CopyQueue(std::vector<FtpQueueEntry>& out) const;
    // The whole queue, handed over once the upload has run (the job keeps no copy).
    void TakeQueue(QueuedItems& out);

    // Mode 0 with `threads` workers. True unless aborted; false at once while workers of an
    // earlier run still exist.
    bool RunUpload(int threads, const InstallTarget& target, int journalType, bool deleteFirst);
    // Mode 2 (delete) or 3 (permissions). True unless aborted.
    bool RunItems(int threads, const std::vector<FtpQueueEntry>& items, FtpJobMode mode);
    bool RunItems(int threads, const QueuedItems& items, FtpJobMode mode);
    // Whether a delete run takes this journal record: a remote record of an item the installer
    // made (a folder whose MKD never succeeded was there before and is never removed).
    static bool IsRemovableRecord(const JournalRecord& record);
    // The delete run's items for the removable records, in journal order.
    static std::vector<FtpQueueEntry> DeleteItemsOf(const std::vector<JournalRecord>& records);

    // PausableTransfer.
    void Pause() override;
    void Resume() override;
    void Abort() override;
    void RequestAbort() override;
    void SetTransferRate(int kilobytesPerSecond) override;
    int GetTransferRate() const;

    // Seconds a worker's data transfer may move no byte before it fails as timed out (0: none).
    void SetStallTimeLimit(int seconds) { stallTimeLimit = seconds; }
    int GetStallTimeLimit() const { return stallTimeLimit; }

    void SetDeleteSink(DeleteProgressSink* sink) { deleteSink = sink; }
    void SetChmodSink(ChmodProgressSink* sink) { chmodSink = sink; }

    bool IsAborted() const { return aborted.load(); }
    // The first error of the run: its result code (0 when none) and message.
    int GetFirstErrorResult() const;
    wxString GetFirstErrorText() const;
    // Items done by the last delete or permission run.
    int GetItemsDone() const;
    // Delete runs: whether the item of this target and path was removed, and why the run ended
    // before its end (the server could not be reached or refused the login; "" when it did not).
    bool WasRemoved(const InstallTarget& itemTarget, const wxString& path) const;
    wxString GetDeleteFailure() const;

    // The passes a delete or permission run makes: each holds only items with nothing left below
    // them in the pending list (a folder waits until no item inside it is pending). Duplicates
    // run once. Public for the tests.
    static std::vector<std::vector<FtpQueueEntry>> SplitIntoPasses(const std::vector<FtpQueueEntry>& items);
    // The same as indexes into `items`, in linear time (plus a sort by path length).
    static std::vector<std::vector<size_t>> PassesOf(const std::vector<FtpQueueEntry>& items);
    // The user's message for a first error (translated texts; detail appended where it belongs,
    // after `item`, the lines that name the file and folder it concerns, when given).
    static wxString ErrorMessage(int result, const wxString& detail, const wxString& item = wxString());

    // --- Workers ------------------------------------------------------------------------------------
    bool PopEntry(FtpQueueEntry& entry, int& fileNumber);
    // The next batch of an upload worker (see UploadBatch): leading folders, then a file and,
    // when it fits in `budget` bytes, the files of the same folder that follow it while they fit
    // too, at most `maxFiles` (fewer near the end of the queue, so that the last batches spread
    // over the connections). False when the queue is empty.
    bool TakeBatch(UploadBatch& batch, long long budget, int maxFiles);
    void AddEntry(const SharedTarget& target, const wxString& path, const wxString& modeText, bool custom,
                  long long size);
    int ClaimFolder(const wxString& path);
    void MarkFolderDone(const wxString& path);
    // Waits (in steps of at most 100 ms) while another worker makes the folder; woken as soon as
    // it is marked done or the job stops.
    void WaitForFolderStep(const wxString& path);
    // Folders that existed before the run are listed once (by the worker that claimed them),
    // when something in them may be the user's (the installer did not make them) or may be a file
    // an earlier run finished. "" is the target's own folder.
    bool NeedsListing(const wxString& folder) const;
    void SetListing(const wxString& folder, ListedFolder listing);
    // The journal holds the file as done for this target, and its folder's listing shows it with
    // the recorded size (a file emptied or removed since is sent again).
    bool IsUploaded(const wxString& path);
    // The file stood on the server before the run and no record of this target names it, or a
    // done record of this target names a copy of it kept aside (whether or not the name holds a
    // file now): it is the user's, so no record of its own name is made (no roll-back removes it).
    bool IsUsersFile(const wxString& path);
    long long JournalFolder(const wxString& path);
    // A record for the file; -1 (none) for a file of the user's (usersFile: IsUsersFile's answer).
    long long JournalFile(long long size, const wxString& path, bool usersFile);
    // A file of the user's (IsUsersFile) goes to a temporary name beside it and is renamed over
    // it once the server holds all of it, the user's file kept aside under a name the journal
    // holds (a roll-back names it back, the tidy of a finished install removes it); other files
    // are sent in place, at no extra command. The kept names that done records of this target
    // give for the file (an earlier run's copy of it may still be there):
    std::vector<wxString> KeptCopiesOf(const wxString& path) const;
    // The file's folder listing shows it.
    bool IsListed(const wxString& path);
    // A record of one of those names (never a file of the user's).
    long long JournalServedName(long long size, const wxString& path);
    void JournalDone(long long id);
    // Worker `index`'s file is finished (its bytes move from in flight to finished); id: its
    // journal record, -1 for none (a skipped file).
    void FileDone(int index, long long size, const wxString& path, long long id);
    // A worker's transfer progress. The sink hears the sum over every worker's file in flight
    // (several connections send at once), at most every few milliseconds; true: the owner wants
    // the run to stop.
    bool WorkerProgress(int index, double dltotal, double dlnow, double ultotal, double ulnow, const wxString& path,
                        int fileIndex, int fileCount);
    // Worker `index` has no file in flight any more (its transfer failed).
    void WorkerIdle(int index);
    void Log(const wxString& text);
    // Blocks while the job is paused (a stop ends the wait); true.
    bool CheckPoint();
    bool IsStopping() const { return stopRequested.load(); }
    // The stop as a flag, for what ends a worker's request with it (a listing).
    const std::atomic<bool>* StopFlag() const { return &stopRequested; }
    // The owner's abort as a flag: it ends a worker's request and closes its connection at once.
    // (A stop after an error lets a request that is under way come to its end.)
    const std::atomic<bool>* AbortFlag() const { return &aborted; }
    // The longest a listing of a folder that was there before may take: `seconds` to begin with
    // and kListingMsPerLine more for each line received that holds something (its length is not
    // known before it arrives, and a server that sends it a byte at a time stays clear of any
    // stall limit), at most kListingLimitFactor times `seconds` (a server that sends lines without
    // end holds no worker longer: 60 seconds by default).
    static constexpr int kDefaultListingTimeLimit = 20;
    static constexpr int kListingMsPerLine = 3;
    static constexpr int kListingLimitFactor = 3;
    void SetListingTimeLimit(int seconds) { listingTimeLimit = seconds; }
    int GetListingTimeLimit() const { return listingTimeLimit; }
    // The stream of the next file entry of the archive (folders are passed over), or nullptr
    // when the archive has no further file or is damaged. `entrySize` receives its size.
    ArchiveEntryStream* NextEntryStream(long long* entrySize = nullptr);
    // Passes over the next file entry's data (a file the journal holds as done).
    bool SkipNextFile();
    // The archive turn: tickets are served in the order TakeBatch gave them out. WaitForTurn is
    // false when the job stops first; EndTurn passes the turn to the next ticket.
    bool WaitForTurn(long long ticket);
    void EndTurn(long long ticket);
    void StopAll();
    // The progress sink asked a worker's transfer to stop (the owner cancels): the run ends as
    // aborted. Unlike Abort it does not wait for the run, so a worker may call it.
    void CancelFromWorker();
    void ReportError(int mode, int result, const wxString& detail, const wxString& item = wxString());
    void ItemDone(int mode, const wxString& path);
    void ItemRemoved(const FtpQueueEntry& entry);
    // A delete worker lost the server: every further item would wait for the same time-out, so
    // the run ends here.
    void DeleteConnectionFailed(const wxString& why);
    const wxString& GetBasePath() const { return basePath; }

private:
    bool RunThreads(int count, FtpJobMode mode, bool deleteFirst);
    // The permission run's workers, all its passes on the same connections, as many as the server
    // lets in of `connections`. False when a worker could not be started.
    bool RunPermissionWorkers(int connections, size_t count);
    // A permission worker that failed ends, and no longer holds its item: the server refused its
    // connection (421) and the item goes back to the pass (true), or the failure is reported.
    bool EndItemInHand(bool refusedConnection);
    // The pause before connections are tried again after the server let none in (`wait` counts
    // from 0); false when the job stopped meanwhile.
    bool WaitBeforeReconnecting(int wait);
    bool RunItemsOf(int threads, size_t count, const std::function<FtpQueueEntry(size_t)>& itemOf, FtpJobMode mode,
                    const std::function<std::vector<std::vector<size_t>>()>& passesOf);
    // lowestPassOf (may be empty): the earliest pass an item may go in.
    static std::vector<std::vector<size_t>> PassesBy(size_t count,
                                                     const std::function<const SharedTarget&(size_t)>& targetOf,
                                                     const std::function<const std::string&(size_t)>& pathOf,
                                                     const std::function<size_t(size_t)>& lowestPassOf = nullptr);
    void JoinWorkers();

    mutable std::mutex errorLock;
    bool errorReported = false;
    int firstErrorResult = 0;
    wxString firstErrorText;

    mutable std::mutex itemLock;
    int itemCount = 0;
    int itemsDone = 0;
    std::set<std::string> removedItems;  // identity text + "\n" + path
    wxString deleteFailure;

    std::atomic<bool> stopRequested{false};
    std::atomic<bool> aborted{false};
    std::atomic<bool> uploadFailed{false};  // an upload worker reported an error and ended

    // The pause gate: CheckPoint waits while paused and not stopping.
    std::mutex pauseLock;
    std::condition_variable pauseChanged;
    bool paused = false;

    // Guards the worker list, so Abort from the window thread never sees it half built.
    std::mutex threadsLock;
    std::condition_variable runEnded;
    bool running = false;
    std::vector<std::unique_ptr<CFTPThread>> threads;

    std::atomic<int> transferRate{0};
    int stallTimeLimit = CTransferClient::kDefaultStallTimeLimit;
    int listingTimeLimit = kDefaultListingTimeLimit;

    mutable std::mutex queueLock;  // the queue and the pass state below
    QueuedItems queue;                             // the upload's queue
    std::function<FtpQueueEntry(size_t)> itemAt;   // a delete or permission run's items
    std::vector<size_t> itemOrder;                 // the indexes of the current pass
    std::vector<std::vector<size_t>> laterPasses;  // a permission run's passes, taken in turn
    size_t nextPass = 0;
    int itemsInHand = 0;                           // items that workers took and have not finished
    size_t queueHead = 0;
    int nextFileNumber = 0;
    int refusedWorkers = 0;                        // permission workers refused (421) in this try
    bool refusalsAreErrors = false;                // the last try reports a refusal
    std::condition_variable queueChanged;          // a pass's item is finished or given back

    long long nextTicket = 0;   // queueLock
    int filesLeft = 0;          // queueLock: files not yet taken

    archive* archiveReader = nullptr;  // used by the holder of the archive turn only
    ArchiveEntry currentEntry;
    std::mutex turnLock;
    std::condition_variable turnChanged;
    long long turnNow = 0;

    // What the journal says about this target, read once when the upload starts.
    void LoadJournalFacts();
    const ListedFolder* ListingOf(const wxString& path, std::string& name);

    std::mutex folderLock;
    std::condition_variable folderChanged;
    std::map<wxString, int> folders;
    std::map<wxString, ListedFolder> listings;  // folderLock; entries never change once set
    std::set<wxString> foldersMade;             // folders with a done record of this target
    std::set<wxString> foldersWithDoneFiles;
    std::map<wxString, std::vector<wxString>> keptCopies;  // file -> its done kept records' names

    std::mutex journalLock;
    std::mutex logLock;

    struct InFlight {
        long long size = 0;
        long long sent = 0;
    };
    std::mutex flightLock;  // inFlight, the sink's finished and sent counters, lastForward
    std::vector<InFlight> inFlight;
    std::chrono::steady_clock::time_point lastForward;

    TransferProgressSink* progressSink;
    InstallerLog* installerLog;
    SharedTarget target;  // the run's, shared by its journal records
    int journalType = -1;
    wxString basePath;
    bool useServerPerms;
    bool chmodInOnePass;
    ServerCaps caps;
    long long totalBytes_ = 0;
    int fileCount = 0;
    wxString queueError;
    std::string refusedEntryName;
    DeleteProgressSink* deleteSink = nullptr;
    ChmodProgressSink* chmodSink = nullptr;
    InstallProgressSink* installSink;
};
