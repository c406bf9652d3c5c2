#pragma once
// One worker of a CFTPTransferJob: its own FTP connection (one kept CTransferClient handle) for
// its whole life, taking items from the job's queue. Upload workers make the remote folders and
// send their files out of the one archive, reading it only while they hold the archive turn;
// delete and permission workers work all at once.
//
// Upload: a free worker takes the next batch from the queue (TakeBatch: a file, and the small
// files of the same folder that follow it), which comes with a ticket for the archive turn; the
// turn goes to the tickets in queue order, so each reader's reads land on its own files. Small
// files are read into memory under the turn and sent after it has passed on, beside the other
// workers' transfers; a larger file streams under the turn, which passes with its last byte.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>
#include <wx/string.h>

#include <curl/curl.h>

#include "transfer/ftp_transfer_job.h"
#include "transfer/server_caps.h"
#include "transfer/transfer_progress_sink.h"
#include "transfer/upload_source.h"

class CTransferClient;
class ArchiveEntryStream;

// The archive entry of one file, read while its worker holds the archive turn (its ticket).
class ArchiveReadSource : public UploadSource {
public:
    ArchiveReadSource(CFTPTransferJob* job, long long ticket, long long fileSize, const wxString& path, int chunkSize);

    // Under the turn: takes the entry's stream; false when the archive holds no such entry here
    // (damaged, or of another size).
    bool Open();
    // Under the turn: the whole entry into `out`, checked to its end.
    bool ReadWhole(std::string& out);

    // Streaming: the turn passes on with the last byte (libcurl makes no closing empty read when
    // it knows the size), after checking that the entry ends there, so the next worker reads
    // while the server confirms this file.
    long long DeliveredBytes() override { return delivered; }
    size_t Read(char* buffer, size_t size, size_t count) override;
    // After a streamed transfer: every byte was delivered and the entry ends there (the turn has
    // passed on). False when the job stops or the entry does not match.
    bool Finish();
    // True when the archive entry did not match (damaged, shorter or longer than its size).
    bool IsDamaged() const { return damaged; }

private:
    bool CheckEnd();

    ArchiveEntryStream* stream = nullptr;
    CFTPTransferJob* job;
    long long ticket;
    long long delivered = 0;
    long long fileSize;
    bool turnEnded = false;
    bool damaged = false;
    wxString path;
    int chunkSize;
};

// The upload source of a file whose bytes are in memory already.
class BufferSource : public UploadSource {
public:
    explicit BufferSource(const std::string& data) : data_(data) {}
    long long DeliveredBytes() override { return static_cast<long long>(offset_); }
    size_t Read(char* buffer, size_t size, size_t count) override;

private:
    const std::string& data_;
    size_t offset_ = 0;
};

// The progress of a listing: it ends when `stop` is set, or past its limit in time, which grows
// with the lines received that hold something, up to a bound (see
// CFTPTransferJob::SetListingTimeLimit; then TimedOut). A command without data (MKD) is never
// cut short instead: its outcome would be unknown to the journal.
class ListingWatch : public TransferProgressSink {
public:
    ListingWatch(const CTransferClient& client, const std::atomic<bool>& stop, int baseSeconds);
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& filePath,
                            int fileIndex, int fileCount) override;
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownload(bool) override {}
    bool TimedOut() const { return timedOut; }
    int LimitSeconds() const;

private:
    std::chrono::milliseconds Limit() const;

    const CTransferClient& client;
    const std::atomic<bool>& stop;
    int baseSeconds;
    std::chrono::steady_clock::time_point start;
    size_t scanned = 0;
    long long lines = 0;        // lines with something in them
    bool lineHasText = false;   // the line being received so far
    bool timedOut = false;
};

class CFTPThread : public TransferProgressSink {
public:
    CFTPThread(bool useServerPerms, CFTPTransferJob* job, const ServerCaps& caps, int index,
               const wxString& basePath, FtpJobMode mode, bool deleteFirst);
    ~CFTPThread() override;
    CFTPThread(const CFTPThread&) = delete;
    CFTPThread& operator=(const CFTPThread&) = delete;

    // Starts the system thread running Entry; false when it could not be made.
    bool Run();
    void Join();
    int GetIndex() const { return index; }
    void Log(const wxString& text);

    // The entry's login URL of its target's FTP folder, always ending in "/" (never logged).
    static wxString MakeUrl(const FtpQueueEntry& entry);
    // The read size of a streamed file for a measured rate (KB/s).
    static int ChunkSizeForRate(int kilobytesPerSecond);
    // Files up to this size are read into memory under the archive turn and sent after it has
    // passed on, and a batch holds files up to this many bytes; a larger file streams under the
    // turn. Memory stays within connections x this.
    static constexpr long long kBufferLimit = 2 * 1024 * 1024;
    // The most files one batch takes.
    static constexpr int kBatchFiles = 16;

    // TransferProgressSink, called by this worker's client.
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                            const wxString& filePath, int fileIndex, int fileCount) override;
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownload(bool) override {}

private:
    void Entry();
    void Upload(CTransferClient& client);
    bool MakeFolders(CTransferClient& client, const FtpQueueEntry& entry, const wxString& url);
    ListedFolder ListFolder(CTransferClient& client, const wxString& url, const wxString& folder);
    // The files of a batch that fit in memory: read under the turn, then sent one after another.
    bool SendInMemory(CTransferClient& client, const UploadBatch& batch, const wxString& url);
    // One larger file, streamed under the turn.
    bool SendStreamed(CTransferClient& client, const FtpQueueEntry& entry, int fileNumber, long long ticket,
                      const wxString& url);
    bool DeleteBeforeSending(CTransferClient& client, const wxString& url, const wxString& path);
    // Where a file's STOR goes: its own name (a record of it, or none for a user's file kept
    // aside already), or beside a user's file under a temporary name (recorded) that is renamed
    // over it afterwards. False when a delete the server needs first failed (reported).
    struct Placement {
        wxString sendPath;
        wxString keptPath;  // "" when sent in place
        long long journalId = -1;
    };
    bool PlaceFile(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry, Placement& placement);
    // An earlier run kept the user's file aside, and that copy is still there: the file in its
    // place is the installer's, replaced in place with no second copy.
    bool KeptAlready(CTransferClient& client, const wxString& url, const wxString& path);
    // After the server confirmed the STOR of a file sent beside a user's file: the user's file to
    // its kept name, the new one over it. False when the server refused or the link was lost
    // (reported), or the job stops (nothing begun, or a stop between the two renames); the
    // user's file is then back under its own name where the server allows it.
    bool MoveIntoPlace(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry,
                       const Placement& placement);
    // The user's file at path to its kept name (record keptId, done once the file may be there).
    // A lost reply is looked into on the server: the file under its kept name went aside; one
    // the server does not show under its own name may have. True: the name is free for the new
    // file.
    bool MoveAside(CTransferClient& client, const wxString& url, const wxString& path, const wxString& kept,
                   long long keptId);
    // The user's file from its kept name back to its own, its replacement not put in place.
    void NameBack(CTransferClient& client, const wxString& url, const wxString& kept, const wxString& path);
    // Delete runs: names a kept user's file back over what the upload put there.
    CURLcode RestoreKept(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry);
    // Sends to `path`; the progress reports name `shownPath` (the file's own name when it is sent
    // under a temporary one).
    CURLcode Put(CTransferClient& client, const wxString& url, const wxString& path, const wxString& shownPath,
                 int fileNumber, UploadSource& source, long long size);
    // After a failed PutFile: reports it (unless the job stops or the transfer was aborted).
    void ReportPutFailure(CTransferClient& client, const FtpQueueEntry& entry, CURLcode result, bool damaged);
    void ReportDamage(CTransferClient& client, const wxString& path);
    void DeleteItems(CTransferClient& client);
    void ChangePermissions(CTransferClient& client);
    // item: the file and folder for the user's message ("" when the detail says enough).
    void ReportFailure(CTransferClient& client, const wxString& what, const wxString& path, int result,
                       bool withCode, const wxString& detail, const wxString& item = wxString());
    // The log lines of a failed command: what, the path, the client's error and the server's reply.
    void LogFailure(CTransferClient& client, const wxString& what, const wxString& path, bool withCode);
    static wxString FailureText(CTransferClient& client, const wxString& what, const wxString& path, bool withCode);

    int index;
    wxString basePath;
    CFTPTransferJob* job;
    FtpJobMode mode;
    bool deleteFirst;
    bool useServerPerms;
    ServerCaps caps;
    std::vector<std::string> buffers;  // the batch's files in memory (kBufferLimit bytes at most)
    std::thread thread;
};
