#pragma once
// The installer's one door to the network: one libcurl easy handle, FTP and HTTP operations on it.
//
// URLs are complete addresses, e.g. "ftp://user:password@host:21/folder/file" or
// "http://user:password@host/path?query": the login escaped with EscapeUrlText, the rest as the
// URL builders make it (an FTP path's segments are percent-decoded, so escaped and plain
// segments both work, but a plain name holding "%" and two hex digits must be escaped; a URL
// ending in "/" names a folder). The client never hands a login URL to the library nor writes one
// anywhere: the login is taken out and passed separately (HTTP: Basic auth). An FTP folder is
// reached with one absolute CWD (the login folder from PWD, then the URL's folders), sent only
// when the connection is not already there; the login folder is learnt once per server and user.
//
// Result codes are libcurl's (7.88). Meanings callers test for:
//   CURLE_LOGIN_DENIED (67)            wrong FTP password / login refused (IsWrongPasswordResult)
//   CURLE_REMOTE_ACCESS_DENIED (9)     folder cannot be entered
//   CURLE_REMOTE_FILE_NOT_FOUND (78)   remote file missing
//   CURLE_QUOTE_ERROR (21)             a post-transfer command was refused (reply >= 400)
//   CURLE_OPERATION_TIMEDOUT (28)      time-out (also a stalled FTP data transfer); also a "421"
//                                      reply (lastReplyCode 421, text in GetLastFtpReply)
//   CURLE_ABORTED_BY_CALLBACK (42)     progress sink, cancel flag or upload source aborted
//   CURLE_FILESIZE_EXCEEDED (63)       a reply body past maxReplyBytes (or a download past its cap):
//                                      the request ends at once and is not tried again
//   CURLE_WRITE_ERROR (23)             a downloaded body could not be written to its file
//   CURLE_FAILED_INIT (2)              no handle, or a command could not be built
//
// Every body kept in memory (GET, download with progress, listing, POST reply) is capped by
// maxReplyBytes, so a server cannot make the installer hold more than a few MB for one reply;
// DownloadFile writes to a file and has a cap of its own.
#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <string>
#include <vector>
#include <wx/string.h>

#include "package/url_text.h"
#include "transfer/transfer_progress_sink.h"
#include "transfer/upload_source.h"

// Process-wide FTP switches, read by every operation on any thread.
extern std::atomic<bool> UseActiveFtp;    // true: active FTP (CURLOPT_FTPPORT "-"); default false
extern std::atomic<bool> QuoteChmodPath;  // true: "SITE chmod" puts the path in double quotes; default true

// Sets UseActiveFtp and returns its previous value.
bool SetActiveFtpMode(bool active);

// The server's default permissions for new files and folders ("%03o" texts, "" when unknown),
// written by the capability probe and read by the permission pass.
void SetServerFileMode(const wxString& mode);
void SetServerFolderMode(const wxString& mode);
wxString GetServerFileMode();
wxString GetServerFolderMode();

// Translated user message for a transfer result ("" for results without one).
wxString FtpErrorText(int result);

// True for the result that means the FTP server refused the login (the wrong-password result).
bool IsWrongPasswordResult(int result);

// True when a try with this result and reply code is not worth repeating.
bool IsFinalResult(CURLcode result, long replyCode);

// The URL with any "user:password@" removed: the only form of an address fit for a log or message.
wxString StripUrlLogin(const wxString& url);

// A multipart form for PostForm. Field data is copied when added.
class CTransferForm {
public:
    CTransferForm() = default;
    virtual ~CTransferForm();
    CTransferForm(const CTransferForm&) = delete;
    CTransferForm& operator=(const CTransferForm&) = delete;

    void AddField(const wxString& name, const char* data, size_t length);
    void AddField(const wxString& name, const std::string& data) { AddField(name, data.data(), data.size()); }

    struct Field {
        std::string name;
        std::string data;
    };
    const std::vector<Field>& Fields() const { return fields; }

private:
    std::vector<Field> fields;
};

class CTransferClient {
public:
    CTransferClient() = default;
    virtual ~CTransferClient();
    CTransferClient(const CTransferClient&) = delete;
    CTransferClient& operator=(const CTransferClient&) = delete;

    // The kept handle: operations with keepHandle true share its connection (one login, a CWD only
    // when the folder changes, a TYPE only when it changes).
    bool Open();
    bool Close();

    // GET on a handle of its own; retry: up to three tries.
    CURLcode GetUrl(const wxString& url, wxString& out, bool retry);
    // GET with progress to sink (may be null); up to three tries.
    CURLcode GetFile(const wxString& url, TransferProgressSink* sink, wxString& out, bool keepHandle);
    // GET with an overall limit (seconds, -1 none; HTTP always has httpTimeLimit); a URL ending
    // in "/" lists the FTP folder. sink (may be null) hears the progress and may end the request
    // (a limit that depends on what arrived); during its calls GetResponseBytes holds the body so far.
    CURLcode GetUrlTimed(const wxString& url, wxString& out, int seconds, bool keepHandle,
                         TransferProgressSink* sink = nullptr);

    // Logs in and changes into url + path (a "/" appended); 0 when the folder can be entered.
    // path is part of the URL: its segments escaped (EscapeUrlPath), or "%41" would be "A".
    CURLcode FTPChangeDir(const wxString& url, const wxString& path, bool keepHandle);
    // "MKD path/" and "RMD path/" (up to three tries), "DELE path" (one try) on url's folder.
    CURLcode FTPMkDir(const wxString& url, const wxString& path, bool keepHandle);
    CURLcode FTPRmDir(const wxString& url, const wxString& path, bool keepHandle);
    CURLcode FTPDelete(const wxString& url, const wxString& path, bool keepHandle);
    // "SITE chmod <mode> <path>", the path quoted when QuoteChmodPath is set.
    CURLcode FTPSetPermission(const wxString& url, const wxString& path, const wxString& mode, bool keepHandle);
    // "RNFR from", "RNTO to" on url's folder (one try); the rename ends at the first refusal.
    CURLcode FTPRename(const wxString& url, const wxString& from, const wxString& to, bool keepHandle);
    // After a refused FTPRename: true when the server accepted RNFR (350), so that RNTO was refused.
    bool RenameSourceAccepted() const { return renameSourceAccepted; }
    // FTPRename onto a name that may be taken. `to` is deleted only to make room for a rename the
    // server has half accepted (RNFR accepted, RNTO refused: it will not rename over a file), and
    // the rename is then tried once more. A refused RNFR while `from` is gone and `to` stands
    // means an earlier try whose reply was lost made the rename: 0. After a lost connection
    // nothing is deleted (the server's state is unknown).
    CURLcode FTPRenameOver(const wxString& url, const wxString& from, const wxString& to, bool keepHandle);
    // Whether a file stands at path in url's folder, as MDTM tells: there, absent (550), or not
    // known (any other answer, a lost connection included: never to be read as absent). The
    // client's last result, reply code and reply line are those of the MDTM.
    enum class FileState { There, Absent, Unknown };
    FileState FTPFileState(const wxString& url, const wxString& path, bool keepHandle);
    // After a rename whose reply was lost: whether the server shows it made (`from` absent, `to`
    // there). False when it shows otherwise or does not tell.
    bool FTPRenameWasMade(const wxString& url, const wxString& from, const wxString& to, bool keepHandle);
    // The commands, in order, after changing into url's folder; no data connection. One try.
    CURLcode FTPQuote(const wxString& url, const std::vector<wxString>& commands, bool keepHandle);

    // Uploads a memory block to url (a file URL); retry: up to three tries.
    CURLcode PutData(const wxString& url, const char* data, size_t length, bool retry, bool keepHandle);
    CURLcode PutDataWithRetry(const wxString& url, const char* data, size_t length, bool keepHandle)
    {
        return PutData(url, data, length, true, keepHandle);
    }
    // Streams source to url with progress to sink (may be null); size -1 when not known.
    // Up to three tries, none once the source has delivered data.
    CURLcode PutFile(const wxString& url, UploadSource* source, TransferProgressSink* sink, long long size,
                     bool keepHandle);

    // Multipart POST on a handle of its own; one try.
    CURLcode PostForm(const wxString& url, const CTransferForm& form, wxString& out);

    // GET into the file open for writing at fd, with progress to sink (may be null); up to three
    // tries, each writing the file afresh from its start (the file is truncated). The body may be
    // at most maxBytes long (-1: maxDownloadBytes). On failure the file holds what arrived.
    CURLcode DownloadFile(const wxString& url, TransferProgressSink* sink, int fd, bool keepHandle,
                          long long maxBytes = -1);

    // The library's text for lastResult.
    wxString GetErrorText() const;
    // The body of the last GET/POST/listing (bytes as received).
    const std::string& GetResponseBytes() const { return responseText; }
    wxString GetResponse() const;
    // The last FTP reply line with its line end; "" when there is none. It belongs to the handle
    // and survives until the next handle is made, so a per-call operation's reply can still be read.
    wxString GetLastFtpReply() const;
    // What ended a failed request, as a user is told it: the server's reply, trimmed, when the
    // server refused (CURLE_QUOTE_ERROR), else the library's text.
    wxString ReplyOrErrorText(CURLcode result) const;

    // An optional cancel flag: when it becomes true the running request ends with result 42, and
    // the client's connections close at once, without waiting for a reply or saying QUIT (however
    // slowly the server answers); a later request ends with 42 before it sends anything. A request
    // with commands that change the server (MKD, RMD, DELE, RNFR/RNTO, SITE) is let come to its
    // end first: the caller must learn what the server did.
    void SetCancelFlag(const std::atomic<bool>* flag);
    // An optional end for everything the client does from now on, FTP included: each request's
    // overall limit is cut to the time left, a request past it ends with result 28, and none is
    // tried again after it. seconds <= 0: none.
    void SetTimeBudget(int seconds);

    int connectTimeLimit = 20;   // CURLOPT_CONNECTTIMEOUT, seconds
    int replyTimeLimit = 20;     // longest wait for an FTP reply, seconds
    // Longest time an FTP data transfer may move no byte before it ends with result 28 (a server
    // that stopped reading or sending), seconds; 0: none.
    static constexpr int kDefaultStallTimeLimit = 60;
    int stallTimeLimit = kDefaultStallTimeLimit;
    int httpTimeLimit = 120;     // overall limit of an HTTP GET or POST, seconds
    int httpDownloadTimeLimit = 1800;  // overall limit of an HTTP GetFile or DownloadFile, seconds
    // The largest body kept in memory, and the default largest download to a file (bytes).
    size_t maxReplyBytes = 8u << 20;
    long long maxDownloadBytes = 512ll << 20;

    // Progress context, set by the caller.
    int fileIndex = 0;
    int fileCount = 0;
    wxString filePath;

    CURLcode lastResult = CURLE_OK;
    long lastReplyCode = 0;

private:
    struct Request;
    CURLcode Run(Request& request);
    CURLcode PerformOnce(Request& request, bool fresh);
    CURLcode PerformWithRetry(Request& request);
    bool ApplyOptions(Request& request, bool fresh);
    void SetCommonOptions();
    bool LearnEntryPath(Request& request, bool fresh, bool& probed);
    CURLcode FTPQuoteBytes(const wxString& url, const std::vector<std::string>& commands, bool retry,
                           bool keepHandle);
    void DropHandle();
    CURLcode BodyResult(CURLcode result);
    // Milliseconds left of the time budget (at least 1), or -1 without one.
    long BudgetLeftMs() const;
    // Runs the handle's transfer to its end (in place of curl_easy_perform, see the .cpp).
    CURLcode Perform();

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t ReadCallback(char* buffer, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                                curl_off_t ulnow);
    // Every socket of the client's connections is opened and closed here, so that a stop can end
    // them (transfer/connection_stops.h).
    void SetSocketCallbacks();
    static curl_socket_t OpenSocketCallback(void* user, curlsocktype purpose, curl_sockaddr* address);
    static int CloseSocketCallback(void* user, curl_socket_t socket);
    bool Stopped() const { return cancelFlag && cancelFlag->load(); }
    // The stop may end the running request now (it carries no command that changes the server).
    bool StopEndsRequest() const { return !shielded && Stopped(); }

    CURL* handle = nullptr;
    // The multi handle that drives `handle`; it also holds the kept connection between calls.
    CURLM* multi = nullptr;
    bool handleKept = false;
    std::string responseText;
    // Where the body goes: responseText, or the file of a DownloadFile.
    int downloadFd = -1;
    long long bodyBytes = 0;   // of the running try
    long long bodyLimit = 0;   // for the running request
    bool bodyTooLarge = false;
    bool bodyWriteFailed = false;
    std::string uploadBlock;
    size_t readOffset = 0;
    UploadSource* uploadSource = nullptr;
    TransferProgressSink* progressSink = nullptr;
    const std::atomic<bool>* cancelFlag = nullptr;
    bool shielded = false;  // the running request carries commands that change the server
    bool hasBudget = false;
    std::chrono::steady_clock::time_point budgetEnd;
    std::string lastFtpReply;
    bool renameSourceAccepted = false;  // a "350" reply came since FTPRename began
    bool currentIsFtp = false;
    // Login folder of the server the kept connection talks to, keyed by its login/host/port.
    std::string entryPathKey;
    std::string entryPath;
};
