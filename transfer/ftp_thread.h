#pragma once
// One worker of a CFTPTransferJob: its own FTP connection (one kept CTransferClient handle) for
// its whole life, taking items from the job's queue. Upload workers make the remote folders and
// stream their files out of the one archive, reading it only while they hold the archive turn;
// delete and permission workers work all at once.
#include <atomic>
#include <mutex>
#include <thread>
#include <wx/string.h>

#include "transfer/server_caps.h"
#include "transfer/ftp_signal.h"
#include "transfer/ftp_transfer_job.h"
#include "transfer/transfer_progress_sink.h"
#include "transfer/upload_source.h"

class CTransferClient;
class ArchiveEntryStream;

// The upload source of one file: the archive entry stream, read while the worker holds the
// archive turn. It passes the wake token when fewer than 16384 bytes are left, and the archive
// turn once the file's last byte has been delivered (libcurl makes no final empty read when the
// size is known), after checking that the entry ends there.
class ArchiveReadSource : public UploadSource {
public:
    static constexpr long long kWakeDistance = 16384;

    ArchiveReadSource(CFTPTransferJob* job, int index, long long fileSize, const wxString& path,
                      FtpSignal* archiveTurn, bool wakeNearEnd, bool handOverAtEnd, int chunkSize);

    long long DeliveredBytes() override { return delivered; }
    size_t Read(char* buffer, size_t size, size_t count) override;

    // Before the transfer: waits for the archive turn and opens the entry's stream, so that no
    // wait happens inside the transfer (its stall limit would end it). False when the job stops
    // or the entry does not match (IsDamaged).
    bool Begin();
    // After the transfer: takes the turn when no read happened (libcurl may send an empty file
    // without reading), moves the archive past the entry, passes the wake token and the turn
    // when not yet done. False when the job stops or the entry is damaged / of another size.
    bool Finish();
    // True when the archive entry did not match (damaged, shorter or longer than its size).
    bool IsDamaged() const { return damaged; }
    bool HasHandedOver() const { return handedOver; }

private:
    bool TakeTurn();
    bool CheckEnd();
    void HandOver();

    ArchiveEntryStream* stream = nullptr;
    CFTPTransferJob* job;
    FtpSignal* archiveTurn;
    bool hasTurn = false;
    bool wakeNearEnd;
    bool handOverAtEnd;
    int index;
    long long delivered = 0;
    long long fileSize;
    bool wokeNext = false;
    bool handedOver = false;
    bool damaged = false;
    bool streamTaken = false;
    wxString path;
    int chunkSize;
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

    void Wake() { wakeSignal.Post(); }
    void GiveArchiveTurn() { archiveTurn.Post(); }
    void WakeAll()
    {
        wakeSignal.Post();
        archiveTurn.Post();
    }
    void SetProgressTarget(CFTPTransferJob* target) { progressTarget.store(target); }
    void ClearProgressTarget() { progressTarget.store(nullptr); }
    void SetNoMoreFiles(bool value);
    bool HasNoMoreFiles() const;
    int GetIndex() const { return index; }
    void Log(const wxString& text);

    // The entry's login URL of its target's FTP folder, always ending in "/" (never logged).
    static wxString MakeUrl(const FtpQueueEntry& entry);
    // The read size for a measured rate (KB/s).
    static int ChunkSizeForRate(int kilobytesPerSecond);

    // TransferProgressSink, called by this worker's client.
    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                            const wxString& filePath, int fileIndex, int fileCount) override;
    void OnTransferDone() override;
    void OnTransferStart() override;
    void SetDownload(bool download) override;

private:
    void Entry();
    void Upload(CTransferClient& client);
    bool MakeFolders(CTransferClient& client, const FtpQueueEntry& entry, const wxString& url);
    ListedFolder ListFolder(CTransferClient& client, const wxString& url, const wxString& folder);
    bool SendFile(CTransferClient& client, const FtpQueueEntry& entry, int fileNumber, const wxString& url);
    void NoMoreFilesLoop();
    void DeleteItems(CTransferClient& client);
    void ChangePermissions(CTransferClient& client);
    void ReportFailure(CTransferClient& client, const wxString& what, const wxString& path, int result,
                       bool withCode, const wxString& detail);

    int index;
    FtpSignal wakeSignal{0};
    FtpSignal archiveTurn{0};
    mutable std::mutex stateLock;
    bool noMoreFiles = false;
    wxString basePath;
    CFTPTransferJob* job;
    std::atomic<CFTPTransferJob*> progressTarget{nullptr};
    FtpJobMode mode;
    bool deleteFirst;
    bool useServerPerms;
    ServerCaps caps;
    std::thread thread;
};
