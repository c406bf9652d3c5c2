#include "engine/jobs/loader_transfer.h"

#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <wx/arrstr.h>
#include <wx/intl.h>

#include "engine/archive/entry_stream_source.h"
#include "engine/archive/tar_gz_archive.h"
#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/jobs/config_script_request.h"
#include "engine/jobs/local_paths.h"
#include "engine/jobs/loader_tests.h"
#include "engine/jobs/package_upload.h"
#include "engine/jobs/target_cleanup.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/private_temp_folders.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/sha256.h"
#include "package/text_bytes.h"
#include "transfer/transfer_client.h"

// These values travel in the same error string as readable messages and are told apart by content.
// They must stay untranslated and must never equal a real message.
const char* const kLoaderErrorReported = "DONE";
const char* const kLoaderErrorSwitchWay = "SKIP";
const char* const kLoaderErrorCancelled = "CURLE_ABORTED_BY_CALLBACK";

namespace {

const char kLoaderFolderName[] = "korvane";
// Applies to the package download alone; the small information request before it does not set this
// limit.
const int kLoaderDownloadSeconds = 600;


// After RNFR path was refused: whether the server tells that path holds no file. MDTM answers 550;
// a server that does not know MDTM (it answers 500 or 502) is taken at the 550 its RNFR gave.
bool ShownAbsent(CTransferClient& client, const wxString& url, const wxString& path)
{
    const long refusal = client.lastReplyCode;
    const CTransferClient::FileState state = client.FTPFileState(url, path, true);
    const bool mdtmUnknown =
        client.lastResult == CURLE_QUOTE_ERROR && (client.lastReplyCode == 500 || client.lastReplyCode == 502);
    return state == CTransferClient::FileState::Absent || (mdtmUnknown && refusal == 550);
}

// With package folder "shop", the entry "korvane/a.so" becomes "shop/korvane/a.so". With an empty
// folder the name is returned unchanged, so no leading slash turns it into an absolute path.
wxString PackagePath(const wxString& packageFolder, const wxString& name)
{
    return packageFolder.empty() ? name : packageFolder + wxT("/") + name;
}

// The SHA-256 of the whole file open at fd, as lower-case hex ("" when it cannot be read).
std::string FileSha256(int fd)
{
    Sha256 digest;
    char buffer[65536];
    // The descriptor is the one the download wrote through, so its offset cannot be taken to stand
    // at the start.
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return std::string();
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read interrupted by a signal has consumed nothing and is simply repeated; any other
        // error gives up the digest.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        digest.Update(buffer, static_cast<size_t>(got));
    }
    return digest.FinishHex();
}

// Where an archive entry lands, relative to the package folder's parent, or false (with why) when
// it would not lie inside the loader folder.
bool LoaderEntryName(const ArchiveEntry& entry, std::string& why)
{
    if (!IsSafeRelativeName(entry.name, &why))
        return false;
    const std::string prefix = std::string(kLoaderFolderName) + "/";
    // The slash in the prefix matters: "korvane/a.so" passes, while "korvane2/a.so" and a bare
    // "korvane" are refused. The name "korvane/" itself is accepted only for a folder entry, since
    // a file of that name would have no file part.
    if (entry.name.compare(0, prefix.size(), prefix) != 0 || (entry.name == prefix && !entry.IsFolder())) {
        why = "outside the loader folder";
        return false;
    }
    return true;
}

class LoaderTransfer {
public:
    LoaderTransfer(CInstallerContext& context, CInstallThread& worker, const LoaderServiceAddress& service)
        : context_(context), worker_(worker), service_(service), target_(context.MakeTarget()),
          caps_(context.GetServerCaps()), packageFolder_(context.GetPackageFolderName())
    {
    }

    bool ServerToServer(wxString& error);
    bool InstallLocally(wxString& error);
    bool DownloadAndUpload(wxString& error);

private:
    bool Download(std::string& archivePath, wxString& error);
    // unreadable: the text for an archive that cannot be opened or read through.
    bool CheckArchive(const std::string& archivePath, const wxString& unreadable, std::int64_t& totalBytes,
                      wxString& error);
    bool EnsureRemoteFolder(CTransferClient& client, const wxString& url, const wxString& path);
    CURLcode ReplaceEarlierFile(CTransferClient& client, const wxString& url, const wxString& sendPath,
                                const wxString& path, const wxString& kept, wxString& why);
    bool UploadEntries(const std::string& archivePath, wxString& error);
    void Log(const wxString& text) { context_.Log(text); }
    wxString ServiceHost() const { return service_.authority; }

    CInstallerContext& context_;
    CInstallThread& worker_;
    LoaderServiceAddress service_;
    InstallTarget target_;
    ServerCaps caps_;
    wxString packageFolder_;
    PrivateTempFolders temporary_;  // the downloaded package; removed when the transfer ends
    // Server folders already found or made during this upload, so that many files in one folder
    // cost a single check.
    std::set<wxString> remoteFolders_;
    // Set by Download only after size and digest have matched; it is the section length for each
    // later opening of the archive.
    std::int64_t archiveSize_ = 0;
    int attempt_ = 0;
};

bool LoaderTransfer::ServerToServer(wxString& error)
{
    context_.ReportStep(StepCode::StepLoaderServerToServer);
    const ScriptParameters parameters = {{wxT("domain"), service_.authority},
                                         {wxT("scheme"), service_.scheme},
                                         {wxT("work-dir"), context_.GetWorkFolderPath(false)},
                                         {wxT("attempt"), wxString::Format(wxT("%i"), attempt_)},
                                         {wxT("package-folder"), packageFolder_}};
    const wxString url = ConfigCommandUrl(target_, wxT("transfer-loader"), parameters);
    const wxString shown = ConfigCommandUrlNoLogin(target_, wxT("transfer-loader"), parameters);
    // The server downloads into its work folder's tmp folder, named after the host it uses. The
    // record goes only when the transfer succeeded: a failing script may have left the file, and
    // the tidy could then remove neither it nor its folders. A cancel makes it a leftover too.
    const wxString tempName = service_.ServerTempFileName();
    const wxString tempPath = context_.GetWorkFolderPath(false) + wxT("/tmp/") + tempName;
    context_.AddCreatedItem(tempPath, true);
    ServerProgressRelay& relay = worker_.GetServerRelay();
    for (;;) {
        error.clear();
        CTransferClient client;
        relay.SetText(&client.GetResponseBytes());
        wxString reply;
        client.Open();
        const CURLcode result = client.GetFile(url, &relay, reply, true);
        const wxString clientError = client.GetErrorText();
        reply = client.GetResponse();
        client.Close();
        relay.SetText(nullptr);
        Log(wxString::Format(wxT("SERVER TO SERVER TRANSFER REPORT, attempt %i::\n"), attempt_) + reply + wxT("\n\n"));
        if (result == CURLE_ABORTED_BY_CALLBACK || worker_.IsCancelled()) {
            context_.AddServerLeftover(tempName);
            error = kLoaderErrorCancelled;
            return true;
        }
        if (reply.Contains(wxT("TAR ERROR"))) {
            error = wxGetTranslation(wxT("An unexpected error occured during extraction of the Loaders\non the remote "
                                         "server.\n")) +
                    wxGetTranslation(wxT("After closing this dialog an alternative method will be tried.\n"));
            context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, true);
            context_.ReportError(StepCode::ErrorLoader, error, true, false, -1);
            error = kLoaderErrorReported;
            return false;
        }
        if (result == CURLE_OK && reply.Contains(wxT("INSTALLER-FAIL"))) {
            if (reply.Contains(wxT("LOADERS NOT AVAILABLE"))) {
                Log(wxT("No Loader available for this platform.\n"));
                error = LoaderUnavailableText(context_);
            } else if (reply.Contains(wxT("OPEN-URL-READ"))) {
                Log(wxT("Probably failed to detect that fopen is disabled for URLs\n"));
                context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, true);
                error = kLoaderErrorSwitchWay;
            } else {
                error = wxGetTranslation(wxT("A problem occured during Loader installation.\n")) +
                        wxGetTranslation(wxT("An alternative Loader transfer method will be tried.\n"));
                Log(wxT("Server to server transfer error. PHP response:\n") + reply + wxT("\n"));
                context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, true);
            }
            return false;
        }
        if (result == CURLE_OK && !reply.Contains(wxT("404 Not Found"))) {
            // Done: the next attempt need not take the other way.
            context_.RemoveCreatedItem(tempPath);
            context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, false);
            return true;
        }
        if (result == CURLE_OK)
            error = wxGetTranslation(wxT("PHP setup script not found on the remote server.\n")) + shown + wxT("\n") +
                    wxGetTranslation(wxT("Clicking Cancel will use an alternative method.\n"));
        else
            error = wxGetTranslation(wxT("An error occured in calling the PHP setup script on the remote server:\n")) +
                    shown + wxT("\n(") + clientError + wxT(").\n") +
                    wxGetTranslation(wxT("Clicking Cancel will use an alternative method.\n"));
        context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, true);
        if (worker_.AskQuestion(StepCode::ErrorLoader, error, true, -1) == 2) {
            error = kLoaderErrorReported;
            return false;
        }
    }
}

// Fetches the information record first, then the package, and accepts the package only if both
// size and digest match. A cancel also returns true, with archivePath possibly still empty, so
// callers must look at error before they use the path.
bool LoaderTransfer::Download(std::string& archivePath, wxString& error)
{
    context_.ReportStep(StepCode::StepLoaderDownload);
    const wxString query = LoaderQuery(caps_, attempt_);
    CTransferClient infoClient;
    infoClient.SetCancelFlag(worker_.CancelFlag());
    wxString infoReply;
    const CURLcode infoResult = infoClient.GetUrl(service_.ControllerUrl(wxT("info"), query), infoReply, true);
    // Tested before the reply is parsed; otherwise an aborted request would be reported as a
    // platform without loaders.
    if (worker_.IsCancelled()) {
        error = kLoaderErrorCancelled;
        return true;
    }
    LoaderInfo info;
    // A request that failed is handled like a service that has no package for this server.
    const LoaderInfoStatus status =
        infoResult == CURLE_OK ? ParseLoaderInfo(infoClient.GetResponseBytes(), info) : LoaderInfoStatus::Unavailable;
    if (status == LoaderInfoStatus::Unavailable) {
        error = LoaderUnavailableText(context_);
        return false;
    }
    if (status != LoaderInfoStatus::Ok) {
        // Without a size and a digest the package could not be checked: it is never installed.
        Log(wxT("Unusable Loader information record from ") + ServiceHost() + wxT("\n"));
        error = wxString::Format(TranslatedFormat("The Loader download service at %s sent no usable size and\n"
                                                  "checksum for the Loader package, so it cannot be installed "
                                                  "safely.\n"),
                                 ServiceHost());
        return false;
    }
    std::string folder;
    int fd = -1;
    if (temporary_.Make("installer-loaders", folder)) {
        archivePath = folder + "/kor-vane-loaders.tar.gz";
        // O_EXCL and O_NOFOLLOW insist on a file created here, not one or a link already standing
        // under that name. It is opened for reading too, because the digest is taken through the
        // same descriptor. If the folder could not be made, fd is still -1 and the same error
        // below covers both failures.
        fd = ::open(archivePath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        error = wxGetTranslation(wxT("Unable to create temporary file for Loaders.\n"));
        return false;
    }
    TransferProgressSink* relay = worker_.GetTransferSink();
    if (relay) {
        relay->SetDownload(true);
        relay->finishedBytes = 0;
        relay->sentBytes = 0;
        relay->totalBytes = info.size;
    }
    const wxString downloadUrl = service_.ControllerUrl(wxT("dl"), query);
    CTransferClient client;
    client.httpDownloadTimeLimit = kLoaderDownloadSeconds;
    client.Open();
    // Never more than the announced size: a longer body ends the download (result 63).
    const CURLcode result = client.DownloadFile(downloadUrl, relay, fd, true, info.size);
    const wxString clientError = client.GetErrorText();
    client.Close();
    // Hashed through the open descriptor, so the bytes checked are those of the file just written
    // and not of whatever the path names later.
    const std::string digest = result == CURLE_OK ? FileSha256(fd) : std::string();
    const off_t size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    // Both conditions are needed: an abort without a cancel by the user goes on to the ordinary
    // download error.
    if (result == CURLE_ABORTED_BY_CALLBACK && worker_.IsCancelled()) {
        error = kLoaderErrorCancelled;
        return true;
    }
    const wxString sizeError =
        wxString::Format(TranslatedFormat("The Loader package downloaded from %s does not have the size\n"
                                          "its service announced (%s bytes). Nothing has been installed.\n"),
                         ServiceHost(), wxString::Format(wxT("%lld"), static_cast<long long>(info.size)));
    if (result == CURLE_FILESIZE_EXCEEDED) {
        error = sizeError;
        return false;
    }
    if (result != CURLE_OK) {
        error = wxGetTranslation(wxT("Error downloading Loaders from:\n")) + downloadUrl + wxT("\n") + clientError +
                wxT("\n");
        return false;
    }
    // Catches the short body. With 5000 bytes announced, a longer one has already ended as
    // CURLE_FILESIZE_EXCEEDED, while 4000 bytes that arrive with CURLE_OK are refused here. A
    // failed lseek gives -1 and is refused as well.
    if (static_cast<std::int64_t>(size) != info.size) {
        error = sizeError;
        return false;
    }
    // The comparison is case-sensitive and FileSha256 produces lower-case hex. If the file could
    // not be read the digest is empty, and the two are compared just the same.
    if (digest != info.sha256) {
        Log(wxT("Loader package checksum mismatch\n"));
        error = wxString::Format(TranslatedFormat("The Loader package downloaded from %s does not match its\n"
                                                  "checksum. Nothing has been installed.\n"),
                                 ServiceHost());
        return false;
    }
    archiveSize_ = info.size;
    return true;
}

// Every entry checked before anything is written or sent: a name outside the loader folder
// refuses the whole package. Links and other special entries are passed over.
bool LoaderTransfer::CheckArchive(const std::string& archivePath, const wxString& unreadable,
                                  std::int64_t& totalBytes, wxString& error)
{
    TarGzPackageReader reader;
    totalBytes = 0;
    if (!reader.OpenSection(archivePath, 0, archiveSize_)) {
        error = unreadable;
        return false;
    }
    ArchiveEntry entry;
    while (reader.NextEntry(entry)) {
        std::string why;
        if ((entry.IsFile() || entry.IsFolder()) && !LoaderEntryName(entry, why)) {
            Log(BytesToWx("Refused Loader archive entry " + PrintableName(entry.name) + ": " + why + "\n"));
            error = wxGetTranslation(wxT("The Loader archive holds an entry outside the Loader folder.\n"
                                         "Nothing has been installed.\n"));
            reader.Close();
            return false;
        }
        if (entry.IsFile() && entry.size > kLoaderPackageCap) {
            // A local install holds one entry in memory at a time: none may be larger than a package.
            Log(BytesToWx("Refused Loader archive entry " + PrintableName(entry.name) + ": too large\n"));
            error = wxGetTranslation(wxT("Unable to open the Loader archive."));
            reader.Close();
            return false;
        }
        if (entry.IsFile())
            totalBytes += entry.size;
        if (!reader.SkipEntry(entry))
            break;
    }
    const bool damaged = reader.Failed();
    reader.Close();
    if (damaged) {
        error = unreadable;
        return false;
    }
    return true;
}

bool LoaderTransfer::InstallLocally(wxString& error)
{
    std::string archivePath;
    if (!Download(archivePath, error))
        return false;
    if (!error.empty())
        return true;  // cancelled
    std::int64_t totalBytes = 0;
    if (!CheckArchive(archivePath, wxGetTranslation(wxT("Unable to open the Loader archive.")), totalBytes, error))
        return false;
    const std::string destination = localpath::Destination(WxToBytes(context_.GetLocalDir()));
    TarGzPackageReader reader;
    if (!reader.OpenSection(archivePath, 0, archiveSize_)) {
        error = wxGetTranslation(wxT("Unable to open the Loader archive."));
        return false;
    }
    const wxString writeError = wxGetTranslation(wxT("Unable to write Loader to disk.\n\n"));
    ArchiveEntry entry;
    bool ok = true;
    while (ok && reader.NextEntry(entry)) {
        if (!worker_.CheckPoint()) {
            error = kLoaderErrorCancelled;
            break;
        }
        if (!entry.IsFile() && !entry.IsFolder()) {
            Log(BytesToWx("Skipping Loader archive entry " + PrintableName(entry.name) + " (not a file or folder)\n"));
            ok = reader.SkipEntry(entry);
            continue;
        }
        const wxString path = PackagePath(packageFolder_, BytesToWx(entry.name));
        std::string folder = WxToBytes(path);
        if (entry.IsFile())
            folder = folder.substr(0, folder.rfind('/') + 1);
        // Folders and nested folders are made, never written as files; each new one is recorded.
        std::vector<std::string> made;
        int errorNumber = 0;
        if (!localpath::MakeFolders(destination, folder, made, errorNumber)) {
            error = writeError + BytesToWx(std::strerror(errorNumber));
            ok = false;
            break;
        }
        for (const std::string& madeFolder : made)
            context_.SetCreatedItem(BytesToWx(madeFolder.substr(0, madeFolder.size() - 1)), false);
        if (entry.IsFolder()) {
            ok = reader.SkipEntry(entry);
            continue;
        }
        std::string bytes;
        ArchiveEntryStream* stream = reader.CurrentEntryStream();
        char buffer[8192];
        int got = 0;
        while (stream && (got = stream->Read(buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<size_t>(got));
        if (!stream || got < 0 || !stream->Finished()) {
            error = wxGetTranslation(wxT("Unable to open the Loader archive."));
            ok = false;
            break;
        }
        bool existed = false;
        std::string kept;
        if (!localpath::ReplaceFile(destination, WxToBytes(path), bytes, existed, errorNumber, &kept)) {
            error = writeError + BytesToWx(std::strerror(errorNumber));
            ok = false;
            break;
        }
        // An earlier installation's file stays aside until the install ends (a roll-back names
        // it back); only a new file is the installer's to remove.
        if (!existed)
            context_.AddCreatedItem(path, false);
        else if (!kept.empty())
            context_.AddCreatedItem(BytesToWx(kept), true);
    }
    if (ok && error.empty() && reader.Failed()) {
        error = wxGetTranslation(wxT("Unable to open the Loader archive."));
        ok = false;
    }
    reader.Close();
    return ok;
}

bool LoaderTransfer::EnsureRemoteFolder(CTransferClient& client, const wxString& url, const wxString& path)
{
    if (remoteFolders_.count(path))
        return true;
    if (client.FTPChangeDir(url, EscapeUrlPath(path), true) != CURLE_OK) {
        if (client.FTPMkDir(url, path, true) != CURLE_OK)
            return false;
        context_.SetCreatedItem(path, false);
    }
    remoteFolders_.insert(path);
    return true;
}

// The new file, whole on the server under sendPath, in place of an earlier installation's file
// at path, which goes to kept first (recorded there, so that a roll-back names it back). A reply
// lost on the way is looked into on the server, never read as "there was no file"; a rename
// aside refused while the file is there fails with the server's reply and leaves the file as it
// was (the new one stays under its temporary name, which the roll-back removes). When the new
// file cannot go in, the earlier one is named back while the error is told. why: the server's
// reply or the library's text of a failure.
CURLcode LoaderTransfer::ReplaceEarlierFile(CTransferClient& client, const wxString& url, const wxString& sendPath,
                                            const wxString& path, const wxString& kept, wxString& why)
{
    CURLcode result = client.FTPRename(url, path, kept, true);
    const bool refused = result == CURLE_QUOTE_ERROR;
    if (result != CURLE_OK)
        why = client.ReplyOrErrorText(result);
    if (refused) {
        // Nothing was moved. Only a file the server shows is not there never was: the new file is
        // then the installer's own. One that is there stays as it is.
        if (client.RenameSourceAccepted() || !ShownAbsent(client, url, path))
            return result;
        context_.AddCreatedItem(path, false);
    } else if (result != CURLE_OK) {
        // The reply was lost: the server tells where the file went.
        const bool seen = client.FTPFileState(url, kept, true) == CTransferClient::FileState::There;
        if (!seen && client.FTPFileState(url, path, true) == CTransferClient::FileState::There)
            return result;
        context_.AddCreatedItem(kept, true);
        if (!seen) {
            // Shown under neither name: it may stand under the kept one unseen. Recorded there, it
            // is named back now, and by a roll-back should this not reach the server.
            client.FTPRename(url, kept, path, true);
            return result;
        }
        Log(wxT("The rename was made: ") + kept + wxT("\n"));
    } else {
        context_.AddCreatedItem(kept, true);
    }
    result = client.FTPRename(url, sendPath, path, true);
    if (result != CURLE_OK) {
        why = client.ReplyOrErrorText(result);
        if (result == CURLE_QUOTE_ERROR || !client.FTPRenameWasMade(url, sendPath, path, true)) {
            if (!refused)
                client.FTPRename(url, kept, path, true);
            return result;
        }
        Log(wxT("The rename was made: ") + path + wxT("\n"));
    }
    context_.RemoveCreatedItem(sendPath);
    return CURLE_OK;
}

bool LoaderTransfer::UploadEntries(const std::string& archivePath, wxString& error)
{
    TarGzPackageReader reader;
    if (!reader.OpenSection(archivePath, 0, archiveSize_)) {
        error = wxGetTranslation(wxT("Unable to open Loaders temporary file for reading.\n"));
        return false;
    }
    TransferProgressSink* relay = worker_.GetTransferSink();
    const wxString url = target_.GetFtpFolderUrlWithLogin();
    CTransferClient client;
    client.Open();
    const wxString uploadError = wxGetTranslation(wxT("An error occured while uploading the Loaders to the server:\n"));
    remoteFolders_.insert(LoaderFolderPath(packageFolder_));
    ArchiveEntry entry;
    bool ok = true;
    while (ok && error.empty() && reader.NextEntry(entry)) {
        if (!entry.IsFile() && !entry.IsFolder()) {
            Log(BytesToWx("Skipping Loader archive entry " + PrintableName(entry.name) + " (not a file or folder)\n"));
            ok = reader.SkipEntry(entry);
            continue;
        }
        wxString path = PackagePath(packageFolder_, BytesToWx(entry.name));
        if (path.EndsWith(wxT("/")))
            path.RemoveLast();
        // The entry's folders first (nested folders may come without an entry of their own).
        const wxString folder = entry.IsFolder() ? path : path.BeforeLast('/');
        wxString prefix;
        for (const wxString& part : wxSplit(folder, '/', '\0')) {
            prefix = prefix.empty() ? part : prefix + wxT("/") + part;
            if (prefix.length() > LoaderFolderPath(packageFolder_).length() && !EnsureRemoteFolder(client, url, prefix)) {
                error = uploadError + client.GetErrorText();
                ok = false;
                break;
            }
        }
        if (!ok || entry.IsFolder()) {
            ok = ok && reader.SkipEntry(entry);
            continue;
        }
        if (relay)
            relay->currentBytes = 0;
        // A file of an earlier installation is sent beside it and renamed over it only once the
        // server holds all of it, the old one kept aside until the install ends; a new file is
        // sent in place and is the installer's.
        // (A server that does not know MDTM may hold one.)
        const bool absent = client.FTPFileState(url, path, true) == CTransferClient::FileState::Absent;
        const std::string tag = ServedTag();
        const wxString kept = absent ? wxString() : BytesToWx(ServedKeptName(WxToBytes(path), tag));
        const wxString sendPath = kept.empty() ? path : BytesToWx(ServedTempName(WxToBytes(path), tag));
        if (!absent && kept.empty())
            client.FTPDelete(url, path, true);  // too long a name to keep: replaced as before
        context_.AddCreatedItem(sendPath, !kept.empty());
        EntryStreamSource source(reader.CurrentEntryStream(), &worker_);
        CURLcode result = client.PutFile(url + EscapeUrlPath(sendPath), &source, relay, entry.size, true);
        wxString why = client.GetErrorText();
        if (result == CURLE_OK && !kept.empty())
            result = ReplaceEarlierFile(client, url, sendPath, path, kept, why);
        if (result == CURLE_OK) {
            if (relay) {
                relay->finishedBytes += entry.size;
                relay->sentBytes += entry.size;
            }
        } else if (worker_.IsCancelled()) {
            // A cancel is a cancel, not a damaged upload: the partial file is recorded for the roll-back.
            error = kLoaderErrorCancelled;
        } else {
            error = uploadError + why;
            ok = false;
        }
    }
    if (ok && error.empty() && reader.Failed()) {
        error = wxGetTranslation(wxT("Unable to open Loaders temporary file for reading.\n"));
        ok = false;
    }
    client.Close();
    reader.Close();
    return ok;
}

bool LoaderTransfer::DownloadAndUpload(wxString& error)
{
    if (context_.GetCheckFlag(kCheckAlternativeLoaderTransfer)) {
        // An earlier server-to-server attempt may have left files in the loader folder.
        EmptyServerLoaderFolder(context_);
        context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, false);
    }
    std::string archivePath;
    if (!Download(archivePath, error))
        return false;
    if (!error.empty())
        return true;  // cancelled
    context_.ReportStep(StepCode::StepLoaderUpload);
    TransferProgressSink* relay = worker_.GetTransferSink();
    if (relay)
        relay->SetDownload(false);
    std::int64_t totalBytes = 0;
    if (!CheckArchive(archivePath, wxGetTranslation(wxT("Unable to open Loaders temporary file for reading.\n")),
                      totalBytes, error))
        return false;
    if (relay) {
        relay->totalBytes = totalBytes;
        relay->finishedBytes = 0;
        relay->sentBytes = 0;
    }
    return UploadEntries(archivePath, error);
}

}  // namespace

wxString LoaderUnavailableText(CInstallerContext& context)
{
    return wxString::Format(TranslatedFormat("Unable to locate Loaders compatible with the \n%s server configuration.\n"),
                            BytesToWx(context.GetServerCaps().osName));
}

bool TransferLoaders(CInstallerContext& context, CInstallThread& worker, const LoaderServiceAddress& service)
{
    const ServerCaps caps = context.GetServerCaps();
    CPackageInfo* package = context.GetPackage();
    // Server to server needs all of these: a server that can write and open URLs, no earlier
    // failure that set the flag, and no package that asks for htaccess removal. The package
    // pointer may be null, which counts as not asking.
    const bool serverToServer = caps.canWrite && caps.urlOpenWorks &&
                                !context.GetCheckFlag(kCheckAlternativeLoaderTransfer) &&
                                !(package && package->removeHtaccess);
    const bool remote = context.IsRemote();
    context.Log(wxT("Attempting to transfer Loaders from domain ") + service.authority +
                (remote && serverToServer ? wxT(" [server --> server]\n") : wxT(" [server --> client --> server]\n")));
    context.SetLoaderTransfer(service.authority, wxT("Loader Package"));
    worker.GetServerRelay().SetItemName(wxT("Loader Package"));
    context.ReportStep(StepCode::StepLoaderAttempt);

    LoaderTransfer transfer(context, worker, service);
    wxString error;
    bool ok;
    // A local target is decided first, so the server-to-server choice has no effect on it.
    if (!remote)
        ok = transfer.InstallLocally(error);
    else if (!serverToServer)
        ok = transfer.DownloadAndUpload(error);
    else
        ok = transfer.ServerToServer(error);
    if (!ok) {
        // Failures the user has already been told about, and cancels, pass through without another
        // message.
        if (error != kLoaderErrorReported && error != kLoaderErrorCancelled) {
            context.Log(wxT("Loader Transfer Error : ") + error + wxT("\n"));
            context.ReportError(StepCode::ErrorLoader, error, true, false, -1);
        }
        return false;
    }
    if (!error.empty())
        return false;  // cancelled: no message
    // The remaining steps set permissions on the server and test over the web, so they apply to a
    // remote target only.
    if (!remote)
        return true;
    context.Log(wxT("Loader transfer successful from domain ") + service.authority + wxT("\n"));
    CTransferClient client;
    client.Open();
    // Comes before the tests because the test page is requested from this very folder and should
    // be judged with its final permissions.
    SetLoaderFolderPermissions(context, client);
    client.Close();
    // A completed transfer is not yet a success: the result is whether the loaders answer.
    return VerifyTransferredLoaders(context, worker);
}
