#pragma once
// The FTP folder browser's back end: a main worker that logs in first (a ladder of passive and
// active tries with two connection limits), then four more; each worker holds its own FTP
// connection and takes requests (list a folder, make a folder) from one queue, the user's urgent
// ones in front, and reports through its own FtpBrowseSink.
//
// Threads: every pool operation is called on one thread (the dialog's); the workers are joined by
// Shutdown and by the destructor. Shutdown cuts a running request short (the clients' cancel
// flag), and a worker reports nothing for work that Shutdown cut short, so once Shutdown has
// returned no sink is called again. Reports a worker queued before that may still be waiting in
// the dialog's event queue.
//
// Names: a folder name for a new folder and every segment of a requested path pass the shared
// name check (a single component: no "/", "\", "." or "..", drive letter or control character)
// before any command carries them; a request that fails it is reported as an error with result
// CURLE_URL_MALFORMAT and nothing is sent. Listing entries whose names fail it are left out.
//
// The connection ladder leaves the FTP mode it ended with in the process-wide switch
// (SetActiveFtpMode), so the other workers and later jobs use it too.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <wx/string.h>

#include "transfer/ftp_browse_sink.h"

class CTransferClient;
class InstallerLog;
class CFTPBrowserWorkerPool;

class CFTPBrowserWorker {
public:
    static constexpr int kMainIndex = -1;

    CFTPBrowserWorker(FtpBrowseSink* sink, CFTPBrowserWorkerPool* pool, const wxString& host, const wxString& user,
                      const wxString& password, int port, int index);
    virtual ~CFTPBrowserWorker();
    CFTPBrowserWorker(const CFTPBrowserWorker&) = delete;
    CFTPBrowserWorker& operator=(const CFTPBrowserWorker&) = delete;

    // Starts the worker's thread; false when it could not be made. The worker counts as started
    // from here on, so a Stop right after always waits for the thread.
    bool Start();
    // Waits for the thread to end (at once when never started). The pool's stop flag must be set.
    void Stop();
    bool IsStarted() const { return started; }
    int GetIndex() const { return index; }

    // "ftp://" + escaped user + ":" + escaped password + "@" + host + ":" + port + the path with
    // every segment escaped (never logged: it holds the login).
    wxString MakeUrl(const wxString& path) const;

    // Removes ".", ".." and names that fail the shared check from a listing, and links for which
    // `leadsToFolder` (name) is false, walking from the last entry to the first. Skipped names are
    // told to `log` (may be empty).
    static void FilterListing(std::vector<FtpListEntry>& entries,
                              const std::function<bool(const wxString& name)>& leadsToFolder,
                              const std::function<void(const wxString& line)>& log);

private:
    void Entry();
    bool Connect();
    bool ConnectMain();
    void HandleRequest(const FtpBrowseRequest& request);
    void ListFolder(const FtpBrowseRequest& request);
    void MakeFolder(const FtpBrowseRequest& request);
    wxString FolderUrl(const wxString& path) const;
    wxString ConnectFailureText() const;
    bool Stopping() const;

    wxString host;
    wxString user;
    wxString password;
    int port;
    std::unique_ptr<CTransferClient> client;  // made by the worker's thread
    FtpBrowseSink* sink;
    CFTPBrowserWorkerPool* pool;
    bool started = false;
    int index;
    bool connected = false;
    std::thread thread;
};

class CFTPBrowserWorkerPool {
public:
    // Makes the sink of one worker (index -1 for the main worker, 0 to 3 for the others).
    using SinkMaker = std::function<std::unique_ptr<FtpBrowseSink>(int index)>;
    static constexpr int kFurtherWorkers = 4;
    // The longest one listing (or the main worker's first) may take.
    static constexpr int kListingSeconds = 30;

    // log may be null (nothing is logged).
    CFTPBrowserWorkerPool(SinkMaker makeSink, InstallerLog* log, const wxString& host, const wxString& user,
                          const wxString& password, int port);
    virtual ~CFTPBrowserWorkerPool();
    CFTPBrowserWorkerPool(const CFTPBrowserWorkerPool&) = delete;
    CFTPBrowserWorkerPool& operator=(const CFTPBrowserWorkerPool&) = delete;

    // Makes the main worker and workers 0 to 3 with fresh sinks; none is started. After a
    // Shutdown this begins a new round (the stop flag is cleared, old requests are gone).
    void CreateWorkers();
    bool StartMainWorker();
    // Starts workers 0 to 3 in index order (when the main worker has reported a connection).
    void StartWorkers();
    void RequestListing(const wxString& path, FtpBrowseItem item, bool urgent);
    void RequestNewFolder(const wxString& parentPath, const wxString& name, FtpBrowseItem item, bool urgent);
    // Stops every worker (a running request ends early), joins them and deletes them and their
    // sinks; queued requests are dropped. Returns at once for workers never started.
    void Shutdown();
    void Log(const wxString& text);

    // For the workers.
    // Waits for the next request; false when the pool stops.
    bool PopRequest(FtpBrowseRequest& out);
    const std::atomic<bool>* StopFlag() const { return &stopRequested; }

private:
    void PushRequest(const FtpBrowseRequest& request, bool urgent);

    SinkMaker makeSink;
    std::unique_ptr<FtpBrowseSink> mainSink;
    std::unique_ptr<CFTPBrowserWorker> mainWorker;
    InstallerLog* installerLog;
    std::vector<std::unique_ptr<FtpBrowseSink>> sinks;
    std::vector<std::unique_ptr<CFTPBrowserWorker>> workers;
    std::mutex requestLock;
    std::condition_variable workSignal;
    std::deque<FtpBrowseRequest> requests;
    std::atomic<bool> stopRequested{false};
    wxString host;
    wxString user;
    wxString password;
    int port;
};
