#include "transfer/transfer_client.h"

#include <sys/select.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <wx/intl.h>

#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "transfer/connection_stops.h"

std::atomic<bool> UseActiveFtp{false};
std::atomic<bool> QuoteChmodPath{true};

namespace {

std::mutex serverModeLock;
wxString serverFileMode;
wxString serverFolderMode;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A caller's URL taken apart. The login (escaped by the URL builders) is decoded and kept out of
// every URL that reaches the library; the rest after the host stays as the caller wrote it.
struct UrlParts {
    bool ok = false;
    std::string scheme;    // lower case
    bool hasLogin = false;
    std::string user;
    std::string password;
    std::string hostPort;
    std::string rest;      // from the first "/" (or "?") after the host on
};

UrlParts SplitUrl(const std::string& url)
{
    UrlParts parts;
    size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0)
        return parts;
    for (size_t i = 0; i < sep; ++i) {
        char c = url[i];
        parts.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos)
        end = url.size();
    std::string authority = url.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        parts.hasLogin = true;
        std::string login = authority.substr(0, at);
        size_t colon = login.find(':');
        parts.user = PercentDecode(login.substr(0, colon));
        if (colon != std::string::npos)
            parts.password = PercentDecode(login.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    parts.hostPort = authority;
    parts.rest = url.substr(end);
    parts.ok = !parts.hostPort.empty();
    return parts;
}

bool IsFtpScheme(const std::string& scheme) { return scheme == "ftp"; }
bool IsHttpScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

// The URL's FTP path into folders and a file (empty for a folder URL). Each segment is
// percent-decoded (the builders escape paths; text without escapes stands as it is). A segment
// that decodes to a "/" or a control character cannot name one folder or file: false.
bool SplitFtpPath(const std::string& path, std::vector<std::string>& folders, std::string& file)
{
    folders.clear();
    file.clear();
    size_t pos = 0;
    while (true) {
        size_t slash = path.find('/', pos);
        std::string raw = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        std::string segment = PercentDecode(raw);
        for (char c : segment)
            if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return false;
        if (slash == std::string::npos) {
            file = segment;
            return true;
        }
        if (!segment.empty())
            folders.push_back(segment);
        pos = slash + 1;
    }
}

bool ValidFtpPath(const std::string& path)
{
    std::vector<std::string> folders;
    std::string file;
    return SplitFtpPath(path, folders, file);
}

} // namespace

bool SetActiveFtpMode(bool active) { return UseActiveFtp.exchange(active); }

void SetServerFileMode(const wxString& mode)
{
    std::lock_guard<std::mutex> lock(serverModeLock);
    serverFileMode = mode;
}

void SetServerFolderMode(const wxString& mode)
{
    std::lock_guard<std::mutex> lock(serverModeLock);
    serverFolderMode = mode;
}

wxString GetServerFileMode()
{
    std::lock_guard<std::mutex> lock(serverModeLock);
    return wxString(serverFileMode.wc_str());
}

wxString GetServerFolderMode()
{
    std::lock_guard<std::mutex> lock(serverModeLock);
    return wxString(serverFolderMode.wc_str());
}

wxString FtpErrorText(int result)
{
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return wxGetTranslation("Connection timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
        return wxGetTranslation("Unable to resolve host.");
    case CURLE_RECV_ERROR:
        return wxGetTranslation("A data transfer error occured.\n") +
               wxGetTranslation("Perhaps a firewall is blocking the connection?");
    case CURLE_COULDNT_CONNECT:
        return wxGetTranslation("Unable to connect to the FTP server.");
    case CURLE_LOGIN_DENIED:
        return wxGetTranslation("FTP password incorrect.");
    case CURLE_REMOTE_ACCESS_DENIED:
        return wxGetTranslation("FTP access denied to this folder.\n") +
               wxGetTranslation("Please check the folder exists and that you can access it.");
    default:
        return wxString();
    }
}

bool IsWrongPasswordResult(int result) { return result == CURLE_LOGIN_DENIED; }

bool IsFinalResult(CURLcode result, long replyCode)
{
    switch (result) {
    case CURLE_OK:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_LOGIN_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_FILESIZE_EXCEEDED:  // the same reply would be as large again
    case CURLE_WRITE_ERROR:        // our side could not keep the body
        return true;
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_UPLOAD_FAILED:
        return replyCode == 550 || replyCode == 553;
    default:
        return false;
    }
}

wxString StripUrlLogin(const wxString& url)
{
    std::string bytes = WxToBytes(url);
    UrlParts parts = SplitUrl(bytes);
    if (!parts.ok || !parts.hasLogin)
        return url;
    size_t sep = bytes.find("://");
    return BytesToWx(bytes.substr(0, sep + 3) + parts.hostPort + parts.rest);
}

// ---------------------------------------------------------------------------------------------

CTransferForm::~CTransferForm() = default;

void CTransferForm::AddField(const wxString& name, const char* data, size_t length)
{
    fields.push_back(Field{WxToBytes(name), std::string(data ? data : "", data ? length : 0)});
}

// ---------------------------------------------------------------------------------------------

enum class RequestKind { Get, GetFile, GetTimed, NoTransfer, PutData, PutFile, Download };

struct CTransferClient::Request {
    RequestKind kind = RequestKind::Get;
    std::string url;
    bool keepHandle = false;
    bool retry = false;
    int seconds = -1;
    long long inSize = -1;
    std::vector<std::string> postQuote;
    UrlParts parts;
    bool isFtp = false;
};

CTransferClient::~CTransferClient()
{
    DropHandle();
    connection_stops::Forget(this);
}

void CTransferClient::SetCancelFlag(const std::atomic<bool>* flag)
{
    cancelFlag = flag;
    connection_stops::SetFlag(this, flag);
}

void CTransferClient::DropHandle()
{
    // A stopped client's connections end without QUIT: libcurl would wait for its reply.
    if (Stopped())
        connection_stops::Cut(this);
    // The multi handle holds the cached connection: closing it first lets the connection say QUIT
    // while the easy handle still exists.
    if (multi)
        curl_multi_cleanup(multi);
    multi = nullptr;
    if (handle)
        curl_easy_cleanup(handle);
    handle = nullptr;
    handleKept = false;
}

namespace {

// The longest the transfer loop sleeps before it lets libcurl look at its state again.
constexpr long kPollSliceMs = 5;

} // namespace

// libcurl 7.88's own perform loop can sit out its whole one-second poll limit on an FTP
// connection when a reply was read together with the one before it: the socket then has nothing
// more to report, and the state machine only moves on when the poll times out. With several
// upload connections that second comes back on almost every file. Driving the handle from our
// own multi handle with a short poll slice keeps it moving; the multi handle keeps the
// connection cache, so a kept connection is reused exactly as with curl_easy_perform.
CURLcode CTransferClient::Perform()
{
    if (!multi)
        multi = curl_multi_init();
    if (!multi || curl_multi_add_handle(multi, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int idleSteps = 0;
    for (;;) {
        // A stop ends the request here too, in steps where libcurl calls no progress callback;
        // its connection goes with it (removing a running handle closes it).
        if (StopEndsRequest()) {
            connection_stops::Cut(this);
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0)
            break;
        long timeout = -1;
        curl_multi_timeout(multi, &timeout);
        int wait = static_cast<int>(timeout >= 0 && timeout < kPollSliceMs ? timeout : kPollSliceMs);
        // With no socket to watch the library has a step of its own to take (7.88 connects an FTP
        // data connection only on the call after the EPSV reply, without asking for one): go on
        // at once rather than sitting out the slice once a file.
        fd_set reading, writing, other;
        FD_ZERO(&reading);
        FD_ZERO(&writing);
        FD_ZERO(&other);
        int highest = -1;
        if (curl_multi_fdset(multi, &reading, &writing, &other, &highest) == CURLM_OK && highest < 0 && wait > 0) {
            if (++idleSteps <= 2)
                continue;
            wait = 1;
        } else {
            idleSteps = 0;
        }
        if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    // A cut connection fails in libcurl's own words (a receive error); the request was stopped.
    if (result != CURLE_OK && StopEndsRequest())
        result = CURLE_ABORTED_BY_CALLBACK;
    return result;
}

bool CTransferClient::Open()
{
    DropHandle();
    handle = curl_easy_init();
    handleKept = handle != nullptr;
    lastFtpReply.clear();
    return handle != nullptr;
}

bool CTransferClient::Close()
{
    DropHandle();
    return true;
}

size_t CTransferClient::WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CTransferClient*>(user);
    const size_t n = size * count;
    // A body past its cap ends the transfer here (libcurl then reports a write error).
    if (static_cast<long long>(n) > self->bodyLimit - self->bodyBytes) {
        self->bodyTooLarge = true;
        return 0;
    }
    self->bodyBytes += static_cast<long long>(n);
    if (self->downloadFd < 0) {
        self->responseText.append(data, n);
        return n;
    }
    if (!WriteAllBytes(self->downloadFd, data, n)) {
        self->bodyWriteFailed = true;
        return 0;
    }
    return n;
}

size_t CTransferClient::ReadCallback(char* buffer, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CTransferClient*>(user);
    if (size != 1)
        return 0;
    if (self->uploadSource)
        return self->uploadSource->Read(buffer, 1, count);
    size_t left = self->uploadBlock.size() - self->readOffset;
    size_t n = count < left ? count : left;
    if (n) {
        memcpy(buffer, self->uploadBlock.data() + self->readOffset, n);
        self->readOffset += n;
    }
    return n;
}

size_t CTransferClient::HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<CTransferClient*>(user);
    size_t n = size * count;
    // Only control-connection replies count; HTTP header lines are not FTP replies.
    if (self->currentIsFtp && n >= 3) {
        self->lastFtpReply.assign(data, n);
        if (n >= 4 && std::memcmp(data, "350", 3) == 0 && (data[3] == ' ' || data[3] == '-'))
            self->renameSourceAccepted = true;
    }
    return n;
}

int CTransferClient::ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                      curl_off_t ulnow)
{
    auto* self = static_cast<CTransferClient*>(user);
    if (self->StopEndsRequest())
        return 1;
    if (self->progressSink &&
        self->progressSink->OnTransferProgress(static_cast<double>(dltotal), static_cast<double>(dlnow),
                                               static_cast<double>(ultotal), static_cast<double>(ulnow),
                                               self->filePath, self->fileIndex, self->fileCount))
        return 1;
    return 0;
}

curl_socket_t CTransferClient::OpenSocketCallback(void* user, curlsocktype /*purpose*/, curl_sockaddr* address)
{
    auto* self = static_cast<CTransferClient*>(user);
    const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0)
        return CURL_SOCKET_BAD;
    connection_stops::Add(socket, self, self->cancelFlag);
    return socket;
}

int CTransferClient::CloseSocketCallback(void* /*user*/, curl_socket_t socket)
{
    connection_stops::Remove(socket);
    return ::close(socket);
}

void CTransferClient::SetSocketCallbacks()
{
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &CTransferClient::OpenSocketCallback);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CTransferClient::CloseSocketCallback);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void CTransferClient::SetCommonOptions()
{
    SetSocketCallbacks();
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp,http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeLimit));
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(replyTimeLimit));
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CTransferClient::HeaderCallback);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CTransferClient::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &CTransferClient::ReadCallback);
    curl_easy_setopt(handle, CURLOPT_READDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CTransferClient::ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    if (hasBudget)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, BudgetLeftMs());
}

void CTransferClient::SetTimeBudget(int seconds)
{
    hasBudget = seconds > 0;
    budgetEnd = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

long CTransferClient::BudgetLeftMs() const
{
    if (!hasBudget)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(budgetEnd - std::chrono::steady_clock::now()).count();
    return left < 1 ? 1L : static_cast<long>(left);
}

// The login folder is needed to name a folder absolutely, so that a kept connection changes folder
// with one CWD. It is learnt once per server and login with a request that only logs in.
bool CTransferClient::LearnEntryPath(Request& request, bool fresh, bool& probed)
{
    probed = false;
    std::string key = request.parts.user + "@" + request.parts.hostPort;
    if (key == entryPathKey && !entryPath.empty())
        return true;
    probed = true;
    curl_easy_reset(handle);
    SetCommonOptions();
    std::string probeUrl = "ftp://" + request.parts.hostPort + "/";
    curl_easy_setopt(handle, CURLOPT_URL, probeUrl.c_str());
    if (request.parts.hasLogin) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, request.parts.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, request.parts.password.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    if (fresh)
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    lastResult = Perform();
    lastReplyCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &lastReplyCode);
    if (lastResult != CURLE_OK)
        return false;
    char* reported = nullptr;
    curl_easy_getinfo(handle, CURLINFO_FTP_ENTRY_PATH, &reported);
    entryPath = (reported && *reported == '/') ? std::string(reported) : std::string("/");
    entryPathKey = key;
    return true;
}

bool CTransferClient::ApplyOptions(Request& request, bool fresh)
{
    curl_easy_reset(handle);
    SetCommonOptions();
    const UrlParts& parts = request.parts;
    std::string scheme = request.url.substr(0, request.url.find("://"));
    std::string effective;
    if (request.isFtp) {
        // One absolute CWD: the login folder, then the URL's folders, each followed by "/".
        std::vector<std::string> folders;
        std::string file;
        if (!SplitFtpPath(parts.rest, folders, file))
            return false;
        // The login folder as the server gave it (no escapes in it).
        std::vector<std::string> all;
        std::string base = entryPath.empty() ? std::string("/") : entryPath;
        size_t pos = 0;
        while (pos < base.size()) {
            size_t slash = base.find('/', pos);
            if (slash == std::string::npos)
                slash = base.size();
            if (slash > pos)
                all.push_back(base.substr(pos, slash - pos));
            pos = slash + 1;
        }
        all.insert(all.end(), folders.begin(), folders.end());
        // The library takes the folder up to the URL's last "/", so the folder keeps its own
        // trailing "/" and the first "/" goes in escaped.
        effective = scheme + "://" + parts.hostPort + "/%2F";
        for (const std::string& folder : all)
            effective += EscapeUrlBytes(folder) + "/";
        effective += "/" + EscapeUrlBytes(file);
    } else {
        effective = scheme + "://" + parts.hostPort + parts.rest;
    }
    curl_easy_setopt(handle, CURLOPT_URL, effective.c_str());
    if (parts.hasLogin) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, parts.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, parts.password.c_str());
    }
    if (fresh)
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);

    bool activeAllowed = false;
    switch (request.kind) {
    case RequestKind::Get:
    case RequestKind::GetFile:
    case RequestKind::GetTimed:
    case RequestKind::Download:
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 0L);
        activeAllowed = true;
        break;
    case RequestKind::NoTransfer:
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        break;
    case RequestKind::PutData:
    case RequestKind::PutFile:
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        if (request.inSize >= 0)
            curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.inSize));
        activeAllowed = true;
        break;
    }
    if (request.isFtp && activeAllowed && UseActiveFtp.load())
        curl_easy_setopt(handle, CURLOPT_FTPPORT, "-");
    // Every passive data connection enters the name cache under its own port, and 7.88 walks
    // the whole cache at each look-up: over thousands of files that walk became most of the
    // upload's CPU. The control connection is kept, so an FTP request hardly ever resolves.
    if (request.isFtp)
        curl_easy_setopt(handle, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    // A data transfer that stops moving ends; the clock runs only while the transfer runs, so the
    // caller must do its waiting before it starts one.
    if (request.isFtp && activeAllowed && stallTimeLimit > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTimeLimit));
    }

    // A size the server announces (Content-Length, the FTP SIZE of a file) past the cap ends the
    // request before any of its body arrives.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit));

    long overall = 0;
    if (request.kind == RequestKind::GetTimed && request.seconds > 0)
        overall = request.seconds;
    if (!request.isFtp) {
        const bool download = request.kind == RequestKind::GetFile || request.kind == RequestKind::Download;
        long httpLimit = download ? httpDownloadTimeLimit : httpTimeLimit;
        if (overall <= 0 || overall > httpLimit)
            overall = httpLimit;
    }
    // The budget's limit (set with the common options) stands unless this one ends sooner.
    if (overall > 0 && (!hasBudget || overall * 1000 < BudgetLeftMs()))
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, overall);
    return true;
}

// The results of a body past its cap, or one that could not be written, are the client's own.
CURLcode CTransferClient::BodyResult(CURLcode result)
{
    if (bodyTooLarge)
        return CURLE_FILESIZE_EXCEEDED;
    if (bodyWriteFailed)
        return CURLE_WRITE_ERROR;
    return result;
}

CURLcode CTransferClient::PerformOnce(Request& request, bool fresh)
{
    if (request.kind == RequestKind::Get || request.kind == RequestKind::GetFile ||
        request.kind == RequestKind::GetTimed)
        responseText.clear();
    if (request.kind == RequestKind::Download && downloadFd >= 0) {
        // Every try writes the file from its start.
        if (::ftruncate(downloadFd, 0) != 0 || ::lseek(downloadFd, 0, SEEK_SET) != 0) {
            lastReplyCode = 0;
            return lastResult = CURLE_WRITE_ERROR;
        }
    }
    readOffset = 0;
    bodyBytes = 0;
    bodyTooLarge = false;
    bodyWriteFailed = false;

    curl_slist* commands = nullptr;
    bool probed = false;
    if (request.isFtp && !LearnEntryPath(request, fresh, probed))
        return lastResult;
    // After a probe the request goes out on the probe's new connection.
    if (!ApplyOptions(request, fresh && !probed)) {
        lastReplyCode = 0;
        return lastResult = CURLE_URL_MALFORMAT;
    }
    for (const std::string& command : request.postQuote) {
        curl_slist* grown = curl_slist_append(commands, command.c_str());
        if (!grown) {
            curl_slist_free_all(commands);
            return lastResult = CURLE_FAILED_INIT;
        }
        commands = grown;
    }
    if (commands)
        curl_easy_setopt(handle, CURLOPT_POSTQUOTE, commands);
    lastResult = BodyResult(Perform());
    lastReplyCode = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &lastReplyCode);
    curl_easy_setopt(handle, CURLOPT_POSTQUOTE, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(commands);
    return lastResult;
}

CURLcode CTransferClient::PerformWithRetry(Request& request)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        PerformOnce(request, attempt > 0);
        if (IsFinalResult(lastResult, lastReplyCode))
            break;
        if (uploadSource && uploadSource->DeliveredBytes() != 0)
            break;
        if (cancelFlag && cancelFlag->load())
            break;
        if (hasBudget && BudgetLeftMs() <= 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return lastResult;
}

CURLcode CTransferClient::Run(Request& request)
{
    request.parts = SplitUrl(request.url);
    if (request.kind != RequestKind::Download)
        bodyLimit = static_cast<long long>(maxReplyBytes);
    if (request.keepHandle) {
        if (!handle || !handleKept)
            return lastResult = CURLE_FAILED_INIT;
    } else {
        DropHandle();
        handle = curl_easy_init();
        lastFtpReply.clear();
        if (!handle)
            return lastResult = CURLE_FAILED_INIT;
    }
    request.isFtp = request.parts.ok && IsFtpScheme(request.parts.scheme);
    currentIsFtp = request.isFtp;
    // Commands that change the server come to their end whatever the stop: their reply says what
    // the server did (a stopped client still sends none of them: Perform ends it at once).
    shielded = !request.postQuote.empty() && !Stopped();
    if (shielded)
        connection_stops::Shield(this, true);
    if (!request.parts.ok || (!request.isFtp && !IsHttpScheme(request.parts.scheme))) {
        lastResult = CURLE_URL_MALFORMAT;
        lastReplyCode = 0;
    } else if (request.isFtp && !ValidFtpPath(request.parts.rest)) {
        // Nothing is sent for a path that cannot be named on the wire.
        lastResult = CURLE_URL_MALFORMAT;
        lastReplyCode = 0;
    } else if (request.retry) {
        PerformWithRetry(request);
    } else {
        PerformOnce(request, false);
    }
    if (shielded) {
        shielded = false;
        connection_stops::Shield(this, false);
    }
    curl_easy_reset(handle);
    if (!request.keepHandle)
        DropHandle();
    return lastResult;
}

CURLcode CTransferClient::GetUrl(const wxString& url, wxString& out, bool retry)
{
    Request request;
    request.kind = RequestKind::Get;
    request.url = WxToBytes(url);
    request.retry = retry;
    request.keepHandle = false;
    if (Run(request) == CURLE_OK)
        out = BytesToWx(responseText);
    return lastResult;
}

CURLcode CTransferClient::GetFile(const wxString& url, TransferProgressSink* sink, wxString& out, bool keepHandle)
{
    Request request;
    request.kind = RequestKind::GetFile;
    request.url = WxToBytes(url);
    request.retry = true;
    request.keepHandle = keepHandle;
    progressSink = sink;
    Run(request);
    progressSink = nullptr;
    if (lastResult == CURLE_OK)
        out = BytesToWx(responseText);
    return lastResult;
}

CURLcode CTransferClient::GetUrlTimed(const wxString& url, wxString& out, int seconds, bool keepHandle,
                                     TransferProgressSink* sink)
{
    Request request;
    request.kind = RequestKind::GetTimed;
    request.url = WxToBytes(url);
    request.seconds = seconds;
    request.keepHandle = keepHandle;
    progressSink = sink;
    Run(request);
    progressSink = nullptr;
    if (lastResult == CURLE_OK)
        out = BytesToWx(responseText);
    return lastResult;
}

CURLcode CTransferClient::FTPChangeDir(const wxString& url, const wxString& path, bool keepHandle)
{
    Request request;
    request.kind = RequestKind::NoTransfer;
    request.url = WxToBytes(url) + WxToBytes(path);
    if (request.url.empty() || request.url.back() != '/')
        request.url += '/';
    request.keepHandle = keepHandle;
    return Run(request);
}

namespace {

// Commands go out after changing into the URL's folder; the URL always names a folder, so that
// no transfer starts.
std::string FolderUrl(const wxString& url)
{
    std::string bytes = WxToBytes(url);
    if (bytes.empty() || bytes.back() != '/')
        bytes += '/';
    return bytes;
}

std::string WithTrailingSlash(std::string text)
{
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

} // namespace

CURLcode CTransferClient::FTPMkDir(const wxString& url, const wxString& path, bool keepHandle)
{
    return FTPQuoteBytes(url, {WithTrailingSlash("MKD " + WxToBytes(path))}, true, keepHandle);
}

CURLcode CTransferClient::FTPRmDir(const wxString& url, const wxString& path, bool keepHandle)
{
    return FTPQuoteBytes(url, {WithTrailingSlash("RMD " + WxToBytes(path))}, true, keepHandle);
}

CURLcode CTransferClient::FTPDelete(const wxString& url, const wxString& path, bool keepHandle)
{
    return FTPQuoteBytes(url, {"DELE " + WxToBytes(path)}, false, keepHandle);
}

CURLcode CTransferClient::FTPRename(const wxString& url, const wxString& from, const wxString& to, bool keepHandle)
{
    renameSourceAccepted = false;
    return FTPQuoteBytes(url, {"RNFR " + WxToBytes(from), "RNTO " + WxToBytes(to)}, false, keepHandle);
}

CURLcode CTransferClient::FTPRenameOver(const wxString& url, const wxString& from, const wxString& to,
                                        bool keepHandle)
{
    const CURLcode result = FTPRename(url, from, to, keepHandle);
    if (result != CURLE_QUOTE_ERROR)
        return result;
    if (RenameSourceAccepted()) {
        const CURLcode deleted = FTPDelete(url, to, keepHandle);
        if (deleted == CURLE_OK)
            return FTPRename(url, from, to, keepHandle);
        // A lost link is told as such; a refused DELE leaves the rename's refusal.
        return deleted == CURLE_QUOTE_ERROR ? result : deleted;
    }
    const long refusedCode = lastReplyCode;
    const std::string refusal = lastFtpReply;
    if (FTPRenameWasMade(url, from, to, keepHandle))
        return lastResult = CURLE_OK;
    lastReplyCode = refusedCode;
    lastFtpReply = refusal;
    return lastResult = result;
}

CTransferClient::FileState CTransferClient::FTPFileState(const wxString& url, const wxString& path, bool keepHandle)
{
    if (FTPQuoteBytes(url, {"MDTM " + WxToBytes(path)}, false, keepHandle) == CURLE_OK)
        return FileState::There;
    return lastResult == CURLE_QUOTE_ERROR && lastReplyCode == 550 ? FileState::Absent : FileState::Unknown;
}

bool CTransferClient::FTPRenameWasMade(const wxString& url, const wxString& from, const wxString& to, bool keepHandle)
{
    return FTPFileState(url, from, keepHandle) == FileState::Absent &&
           FTPFileState(url, to, keepHandle) == FileState::There;
}

CURLcode CTransferClient::FTPSetPermission(const wxString& url, const wxString& path, const wxString& mode,
                                           bool keepHandle)
{
    std::string command = "SITE chmod " + WxToBytes(mode) + " ";
    if (QuoteChmodPath.load())
        command += "\"" + WxToBytes(path) + "\"";
    else
        command += WxToBytes(path);
    return FTPQuoteBytes(url, {command}, false, keepHandle);
}

CURLcode CTransferClient::FTPQuote(const wxString& url, const std::vector<wxString>& commands, bool keepHandle)
{
    std::vector<std::string> bytes;
    for (const wxString& command : commands)
        bytes.push_back(WxToBytes(command));
    return FTPQuoteBytes(url, bytes, false, keepHandle);
}

CURLcode CTransferClient::FTPQuoteBytes(const wxString& url, const std::vector<std::string>& commands, bool retry,
                                        bool keepHandle)
{
    bool buildable = !commands.empty();
    for (const std::string& command : commands)
        if (command.empty() || !IsCommandSafe(command))
            buildable = false;
    if (!buildable) {
        // Nothing is sent; a per-call handle is not kept either.
        if (!keepHandle)
            DropHandle();
        lastReplyCode = 0;
        return lastResult = CURLE_FAILED_INIT;
    }
    Request request;
    request.kind = RequestKind::NoTransfer;
    request.url = FolderUrl(url);
    request.postQuote = commands;
    request.retry = retry;
    request.keepHandle = keepHandle;
    return Run(request);
}

CURLcode CTransferClient::PutData(const wxString& url, const char* data, size_t length, bool retry, bool keepHandle)
{
    Request request;
    request.kind = RequestKind::PutData;
    request.url = WxToBytes(url);
    request.retry = retry;
    request.keepHandle = keepHandle;
    request.inSize = static_cast<long long>(length);
    uploadBlock.assign(data ? data : "", data ? length : 0);
    responseText = uploadBlock;
    readOffset = 0;
    Run(request);
    uploadBlock.clear();
    return lastResult;
}

CURLcode CTransferClient::PutFile(const wxString& url, UploadSource* source, TransferProgressSink* sink,
                                  long long size, bool keepHandle)
{
    Request request;
    request.kind = RequestKind::PutFile;
    request.url = WxToBytes(url);
    request.retry = true;
    request.keepHandle = keepHandle;
    request.inSize = size;
    if (!source)
        return lastResult = CURLE_FAILED_INIT;
    uploadSource = source;
    progressSink = sink;
    if (sink)
        sink->OnTransferProgress(0, 0, static_cast<double>(size), 0, filePath, fileIndex, fileCount);
    Run(request);
    if (sink && lastResult == CURLE_OK)
        sink->OnTransferProgress(0, 0, static_cast<double>(size), static_cast<double>(size), filePath, fileIndex,
                                 fileCount);
    uploadSource = nullptr;
    progressSink = nullptr;
    return lastResult;
}

CURLcode CTransferClient::DownloadFile(const wxString& url, TransferProgressSink* sink, int fd, bool keepHandle,
                                      long long maxBytes)
{
    Request request;
    request.kind = RequestKind::Download;
    request.url = WxToBytes(url);
    request.retry = true;
    request.keepHandle = keepHandle;
    if (fd < 0)
        return lastResult = CURLE_FAILED_INIT;
    downloadFd = fd;
    bodyLimit = maxBytes >= 0 ? maxBytes : maxDownloadBytes;
    progressSink = sink;
    responseText.clear();
    Run(request);
    progressSink = nullptr;
    downloadFd = -1;
    return lastResult;
}

CURLcode CTransferClient::PostForm(const wxString& url, const CTransferForm& form, wxString& out)
{
    DropHandle();
    handle = curl_easy_init();
    lastFtpReply.clear();
    if (!handle)
        return lastResult = CURLE_FAILED_INIT;
    UrlParts parts = SplitUrl(WxToBytes(url));
    currentIsFtp = false;
    lastReplyCode = 0;
    if (!parts.ok || !IsHttpScheme(parts.scheme)) {
        DropHandle();
        return lastResult = CURLE_URL_MALFORMAT;
    }
    curl_mime* mime = curl_mime_init(handle);
    for (const CTransferForm::Field& field : form.Fields()) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, field.name.c_str());
        curl_mime_data(part, field.data.data(), field.data.size());
    }
    std::string effective = parts.scheme + "://" + parts.hostPort + parts.rest;
    responseText.clear();
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    SetSocketCallbacks();
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_URL, effective.c_str());
    if (parts.hasLogin) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, parts.user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, parts.password.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeLimit));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(httpTimeLimit));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CTransferClient::WriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CTransferClient::ProgressCallback);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime);
    bodyLimit = static_cast<long long>(maxReplyBytes);
    bodyBytes = 0;
    bodyTooLarge = false;
    bodyWriteFailed = false;
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bodyLimit));
    lastResult = BodyResult(Perform());
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &lastReplyCode);
    DropHandle();
    curl_mime_free(mime);
    if (lastResult == CURLE_OK)
        out = BytesToWx(responseText);
    return lastResult;
}

wxString CTransferClient::GetErrorText() const
{
    if (lastResult == CURLE_FILESIZE_EXCEEDED)
        return wxString::Format(wxT("The reply from the server is larger than the installer accepts (%lld bytes)."),
                                bodyLimit);
    return BytesToWx(curl_easy_strerror(lastResult));
}

wxString CTransferClient::GetResponse() const
{
    return BytesToWx(responseText);
}

wxString CTransferClient::GetLastFtpReply() const
{
    return BytesToWx(lastFtpReply);
}

wxString CTransferClient::ReplyOrErrorText(CURLcode result) const
{
    return result == CURLE_QUOTE_ERROR ? GetLastFtpReply().Strip(wxString::both) : GetErrorText();
}
