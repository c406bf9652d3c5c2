/*
 * Runs FTP folder listings and folder creations on background threads, one main worker and several
 * further ones, which share a single request queue. Each worker connects with its own client,
 * reports the outcome to its own sink, then takes requests until the pool stops. CreateWorkers has
 * to come first, as the start calls only launch workers that exist. The pool's stop flag ends the
 * wait for requests and is also the cancel flag of each client, so Shutdown sets it before it
 * joins the threads.
 */
#include "transfer/ftp_browser_pool.h"

#include <system_error>
#include <wx/translation.h>

#include "package/install_target.h"
#include "package/installer_log.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "transfer/transfer_client.h"

namespace {

constexpr int kListingSeconds = CFTPBrowserWorkerPool::kListingSeconds;

// The connection ladder of the main worker: passive, then active, then both again with a longer
// connection limit. Each rung but the first logs why it is tried.
struct LadderRung {
    int connectSeconds;
    bool active;
    const char* logBefore;
};
// The limits add up: a server that never answers costs 5 + 5 + 15 + 15 = 40 seconds of connection
// time before the main worker gives up.
const LadderRung kLadder[] = {
    {5, false, nullptr},
    {5, true, "FTP Browser: Unable to connect. Firewall problem? Switching mode\n"},
    {15, false, "FTP Browser: Unable to connect. Increasing timeout, switching mode\n"},
    {15, true, "FTP Browser: Switching mode again, last try.\n"},
};

// Reads the last reply kept by the client, so it has to be called before that client sends another
// command.
wxString ServerResponseText(const wxString& what, CTransferClient& client)
{
    return wxGetTranslation(what) + wxGetTranslation(wxT("The FTP server returned the following response:\n")) +
           client.GetLastFtpReply();
}

// A translated text with one "%s"; the original is used when the translation holds other specifiers.
wxString WithOneText(const wxString& original, const wxString& value)
{
    wxString format = wxGetTranslation(original);
    // A translation with "%s" and "%d" counts two percent signs and is refused. The value is put
    // in by plain replacement, never by a format call, so a folder named "50%s" comes out
    // unchanged.
    if (format.Freq('%') != 1 || format.Find(wxT("%s")) == wxNOT_FOUND)
        format = original;
    format.Replace(wxT("%s"), value, false);
    return format;
}

wxString UnusableNameText(const wxString& name)
{
    return WithOneText(wxT("The folder name \"%s\" cannot be used on the FTP server.\n"),
                       BytesToWx(PrintableName(WxToBytes(name))));
}

// An absolute folder path ("/" alone is the login folder, one trailing "/" is allowed) whose
// every segment is one usable name; `badSegment` gets the first that is not.
bool IsUsablePath(const wxString& path, wxString& badSegment)
{
    std::string bytes = WxToBytes(path);
    if (bytes.empty() || bytes[0] != '/') {
        badSegment = path;
        return false;
    }
    // "/a/b/" is checked as "/a/b". "/" alone keeps its slash, and the loop below, starting at 1,
    // finds no segment to refuse.
    if (bytes.size() > 1 && bytes.back() == '/')
        bytes.pop_back();
    // For "/a/bc" the first pass takes bytes 1 to 2, "a", and moves start to 3; the second finds
    // no slash, takes "bc" up to the end and moves start to 6, past the size of 5.
    for (size_t start = 1; start < bytes.size();) {
        size_t slash = bytes.find('/', start);
        if (slash == std::string::npos)
            slash = bytes.size();
        const std::string segment = bytes.substr(start, slash - start);
        if (!IsSafeComponent(segment)) {
            badSegment = BytesToWx(segment);
            return false;
        }
        start = slash + 1;
    }
    return true;
}

} // namespace

CFTPBrowserWorker::CFTPBrowserWorker(FtpBrowseSink* sink, CFTPBrowserWorkerPool* pool, const wxString& host,
                                     const wxString& user, const wxString& password, int port, int index)
    : host(host), user(user), password(password), port(port), sink(sink), pool(pool), index(index)
{
}

// The join relies on the pool's stop flag being set already; see Stop.
CFTPBrowserWorker::~CFTPBrowserWorker() { Stop(); }

bool CFTPBrowserWorker::Start()
{
    if (started)
        return true;
    // Marked before the thread exists, so that a Stop that follows at once waits for it.
    started = true;
    try {
        thread = std::thread([this] { Entry(); });
    } catch (const std::system_error&) {
        // Taken back so that a later Start may try again.
        started = false;
        return false;
    }
    return true;
}

// Only waits; it does not tell the thread to end. The pool must first set its stop flag and wake
// the waiting workers, or the join lasts as long as the worker keeps waiting for requests. A
// second call finds nothing to join. The started mark stays set, so a stopped worker is not
// started again; CreateWorkers makes new ones.
void CFTPBrowserWorker::Stop()
{
    if (!started)
        return;
    if (thread.joinable())
        thread.join();
}

// User and password are escaped so that a "@", ":" or "/" in them cannot shift where the host
// begins. The result contains the password, so it does not belong in a log line or an error text.
wxString CFTPBrowserWorker::MakeUrl(const wxString& path) const
{
    return wxString(wxT("ftp://")) + EscapeUrlText(user) + wxT(":") + EscapeUrlText(password) + wxT("@") + host +
           wxT(":") + wxString::Format(wxT("%d"), port) + EscapeUrlPath(path);
}

// libcurl lists a folder only when the URL ends with "/"; without it the last segment is taken for
// a file to download.
wxString CFTPBrowserWorker::FolderUrl(const wxString& path) const
{
    wxString url = MakeUrl(path);
    if (!url.EndsWith(wxT("/")))
        url += wxT("/");
    return url;
}

bool CFTPBrowserWorker::Stopping() const { return pool->StopFlag()->load(); }

// The thread's whole life: the client is made, used and closed here, so no other thread shares its
// connection. OnConnected comes before any request is taken, so the sink hears of the connection
// before any result. A worker that failed to connect takes nothing from the queue and leaves it to
// the others.
void CFTPBrowserWorker::Entry()
{
    client = std::make_unique<CTransferClient>();
    client->SetCancelFlag(pool->StopFlag());
    if (client->Open())
        connected = Connect();
    else
        client->lastResult = CURLE_FAILED_INIT;
    // A connection that Shutdown cut short is nobody's news any more.
    if (!Stopping())
        sink->OnConnected(connected, connected ? wxString() : ConnectFailureText());
    FtpBrowseRequest request;
    while (connected && pool->PopRequest(request))
        HandleRequest(request);
    client->Close();
    client.reset();
}

wxString CFTPBrowserWorker::ConnectFailureText() const
{
    wxString text = FtpErrorText(client->lastResult);
    if (!text.empty())
        return text;
    // Results without a text of their own (a refused data connection, say) show the library's
    // wording and the server's last reply.
    text = client->GetErrorText();
    wxString reply = client->GetLastFtpReply();
    reply.Trim(true).Trim(false);
    if (!reply.empty())
        text += wxT("\n") + reply;
    return text;
}

bool CFTPBrowserWorker::Connect()
{
    // Only the main worker climbs the ladder. The others make a single attempt, a change into the
    // login folder, and do not choose a transfer mode.
    if (index == kMainIndex)
        return ConnectMain();
    return client->FTPChangeDir(MakeUrl(wxT("/")), wxString(), true) == CURLE_OK;
}

// Fetches a real listing as its test, because active and passive differ only in how the data
// connection is made; a login alone would succeed in either mode. The first rung that works ends
// the loop, and its mode and connection limit are left in place for the requests that follow.
bool CFTPBrowserWorker::ConnectMain()
{
    const wxString rootUrl = MakeUrl(wxT("/"));
    for (const LadderRung& rung : kLadder) {
        // A stop makes the running rung fail like any other error; without this test the next rung
        // would be logged and tried.
        if (Stopping())
            return false;
        if (rung.logBefore)
            pool->Log(wxString::FromAscii(rung.logBefore));
        client->connectTimeLimit = rung.connectSeconds;
        SetActiveFtpMode(rung.active);
        wxString listing;
        const CURLcode result = client->GetUrlTimed(rootUrl, listing, kListingSeconds, true);
        if (result == CURLE_OK)
            return true;
        // Another mode cannot mend a refused login; trying it again only risks the account.
        if (IsWrongPasswordResult(result))
            return false;
    }
    pool->Log(wxT("FTP Browser: Unable to connect in either active or passive mode.\n"));
    return false;
}

void CFTPBrowserWorker::HandleRequest(const FtpBrowseRequest& request)
{
    if (request.kind == kFtpBrowseMakeFolder)
        MakeFolder(request);
    else
        ListFolder(request);
}

// Checks the path, fetches the listing, filters it and reports either entries or one error. After
// a stop it reports nothing.
void CFTPBrowserWorker::ListFolder(const FtpBrowseRequest& request)
{
    wxString bad;
    if (!IsUsablePath(request.path, bad)) {
        const wxString text = UnusableNameText(bad);
        pool->Log(text);
        sink->OnBrowseError(text, CURLE_URL_MALFORMAT, request.urgent, request.item);
        return;
    }
    const wxString url = FolderUrl(request.path);
    wxString listing;
    const CURLcode result = client->GetUrlTimed(url, listing, kListingSeconds, true);
    // Must precede the error test: a cancelled transfer also returns a failure, which would reach
    // the user as a listing error.
    if (Stopping())
        return;
    if (result != CURLE_OK) {
        const wxString text =
            result == CURLE_REMOTE_ACCESS_DENIED
                ? WithOneText(wxT("You do not have permission to access to the folder %s\n"), request.path)
                : ServerResponseText(wxT("An error occured while listing a folder.\n"), *client);
        pool->Log(text);
        sink->OnBrowseError(text, result, request.urgent, request.item);
        return;
    }
    std::vector<FtpListEntry> entries;
    // Parsed from the client's response bytes, and before the filter runs, because its link checks
    // send further commands through the same client.
    ParseListingBytes(client->GetResponseBytes(), entries);
    FilterListing(
        entries,
        [&](const wxString& name) { return client->FTPChangeDir(url, EscapeUrlText(name), true) == CURLE_OK; },
        [&](const wxString& line) { pool->Log(line); });
    // A stop during the filter makes the remaining link checks fail, so folders behind links would
    // be missing from the list.
    if (Stopping())
        return;
    sink->OnListing(entries, request.item);
}

void CFTPBrowserWorker::MakeFolder(const FtpBrowseRequest& request)
{
    wxString bad;
    bool usable = IsUsablePath(request.path, bad);
    // The name has to be a single path component, so it cannot place the folder anywhere but
    // directly in the parent. The parent is checked first, and its bad segment is the one named
    // when both are unusable.
    if (usable && !IsSafeComponent(WxToBytes(request.name))) {
        usable = false;
        bad = request.name;
    }
    if (!usable) {
        const wxString text = UnusableNameText(bad);
        pool->Log(text);
        sink->OnBrowseError(text, CURLE_URL_MALFORMAT, request.urgent, request.item);
        return;
    }
    const CURLcode result = client->FTPMkDir(FolderUrl(request.path), request.name, true);
    // After a stop the outcome goes unreported, even when the server has already made the folder.
    if (Stopping())
        return;
    if (result != CURLE_OK) {
        sink->OnBrowseError(ServerResponseText(wxT("An error occured while creating a folder.\n"), *client), result,
                            request.urgent, request.item);
        return;
    }
    sink->OnFolderCreated(request.name, request.item);
}

void CFTPBrowserWorker::FilterListing(std::vector<FtpListEntry>& entries,
                                      const std::function<bool(const wxString& name)>& leadsToFolder,
                                      const std::function<void(const wxString& line)>& log)
{
    // Goes from the back, so an erase moves only entries already looked at: with three entries the
    // order is 2, 1, 0. An empty list skips the loop.
    for (size_t i = entries.size(); i-- > 0;) {
        const FtpListEntry& entry = entries[i];
        bool keep = entry.name != wxT(".") && entry.name != wxT("..");
        if (keep) {
            std::string why;
            if (!IsSafeComponent(WxToBytes(entry.name), &why)) {
                keep = false;
                if (log)
                    log(wxT("FTP Browser: Skipped the listed name \"") +
                        BytesToWx(PrintableName(WxToBytes(entry.name))) + wxT("\": ") + BytesToWx(why) + wxT("\n"));
            }
        }
        // Costs a server command for each link, so it comes last; a name refused above is never
        // sent.
        if (keep && entry.kind == kFtpListLink)
            keep = leadsToFolder(entry.name);
        if (!keep)
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

CFTPBrowserWorkerPool::CFTPBrowserWorkerPool(SinkMaker makeSink, InstallerLog* log, const wxString& host,
                                             const wxString& user, const wxString& password, int port)
    : makeSink(std::move(makeSink)), installerLog(log), host(host), user(user), password(password), port(port)
{
}

CFTPBrowserWorkerPool::~CFTPBrowserWorkerPool() { Shutdown(); }

// The old threads are joined before the flag is cleared; cleared earlier, they would carry on with
// requests. Requests queued before this call are dropped by Shutdown. Each sink is made before its
// worker, which holds only a plain pointer to it.
void CFTPBrowserWorkerPool::CreateWorkers()
{
    Shutdown();
    stopRequested.store(false);
    mainSink = makeSink(CFTPBrowserWorker::kMainIndex);
    mainWorker = std::make_unique<CFTPBrowserWorker>(mainSink.get(), this, host, user, password, port,
                                                     CFTPBrowserWorker::kMainIndex);
    for (int index = 0; index < kFurtherWorkers; ++index) {
        sinks.push_back(makeSink(index));
        workers.push_back(
            std::make_unique<CFTPBrowserWorker>(sinks.back().get(), this, host, user, password, port, index));
    }
}

// False when CreateWorkers has not run or the thread could not be started.
bool CFTPBrowserWorkerPool::StartMainWorker() { return mainWorker && mainWorker->Start(); }

void CFTPBrowserWorkerPool::StartWorkers()
{
    // A worker whose thread fails to start is passed over; the queue is shared, so the running
    // ones serve its part.
    for (auto& worker : workers)
        worker->Start();
}

void CFTPBrowserWorkerPool::RequestListing(const wxString& path, FtpBrowseItem item, bool urgent)
{
    PushRequest(FtpBrowseRequest{kFtpBrowseList, path, wxString(), item, urgent}, urgent);
}

void CFTPBrowserWorkerPool::RequestNewFolder(const wxString& parentPath, const wxString& name, FtpBrowseItem item,
                                             bool urgent)
{
    PushRequest(FtpBrowseRequest{kFtpBrowseMakeFolder, parentPath, name, item, urgent}, urgent);
}

void CFTPBrowserWorkerPool::PushRequest(const FtpBrowseRequest& request, bool urgent)
{
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Urgent requests overtake each other too: with x and y queued, urgent A and then urgent B
        // give the order B, A, x, y.
        if (urgent)
            requests.push_front(request);
        else
            requests.push_back(request);
    }
    workSignal.notify_one();
}

bool CFTPBrowserWorkerPool::PopRequest(FtpBrowseRequest& out)
{
    std::unique_lock<std::mutex> lock(requestLock);
    // Tests the condition again after each wake, so a spurious wake, or a request another worker
    // took first, just leads back to waiting.
    workSignal.wait(lock, [this] { return stopRequested.load() || !requests.empty(); });
    // A stop wins over requests still in the queue.
    if (stopRequested.load())
        return false;
    out = requests.front();
    requests.pop_front();
    return true;
}

// Stops and destroys the workers, and may be called repeatedly. It must not run on a worker's
// thread, which would then join itself. The flag stays set afterwards, until CreateWorkers clears
// it.
void CFTPBrowserWorkerPool::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(requestLock);
        // Set under the lock: otherwise a worker could test the condition, miss the change and
        // fall asleep after the notify, and the join below would never return.
        stopRequested.store(true);
        requests.clear();
    }
    workSignal.notify_all();
    if (mainWorker)
        mainWorker->Stop();
    // The worker goes before its sink, because its thread may call the sink until it has been
    // joined.
    mainWorker.reset();
    mainSink.reset();
    // These were told to stop along with the main worker, so they wind down at the same time and
    // the joins do not add up.
    for (auto& worker : workers)
        worker->Stop();
    workers.clear();
    sinks.clear();
}

// Called from the worker threads, possibly several at once. Without a log the text is dropped.
void CFTPBrowserWorkerPool::Log(const wxString& text)
{
    if (installerLog)
        installerLog->WriteLine(text);
}
