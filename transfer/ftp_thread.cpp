#include "transfer/ftp_thread.h"

#include <algorithm>
#include <chrono>
#include <curl/curl.h>
#include <system_error>
#include <wx/intl.h>

#include "package/archive.h"
#include "package/install_target.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "transfer/transfer_client.h"

namespace {

// A mode that may stand in "SITE chmod": three or four octal digits.
bool IsSendableMode(const wxString& mode)
{
    if (mode.length() < 3 || mode.length() > 4)
        return false;
    for (wxString::const_iterator it = mode.begin(); it != mode.end(); ++it)
        if (*it < '0' || *it > '7')
            return false;
    return true;
}

// A result about the item itself (refused, missing, not nameable): the connection is fine and
// the next item may work. Anything else means the server cannot be reached or refuses the login.
bool IsItemRefusal(CURLcode result)
{
    return result == CURLE_QUOTE_ERROR || result == CURLE_REMOTE_ACCESS_DENIED ||
           result == CURLE_REMOTE_FILE_NOT_FOUND || result == CURLE_URL_MALFORMAT || result == CURLE_FAILED_INIT;
}

wxString ArchiveDamagedText() { return wxGetTranslation(wxT("Unable to read the package archive.")); }

} // namespace

// --- ArchiveReadSource ---------------------------------------------------------------------------------

ArchiveReadSource::ArchiveReadSource(CFTPTransferJob* job, int index, long long fileSize, const wxString& path,
                                     FtpSignal* archiveTurn, bool wakeNearEnd, bool handOverAtEnd, int chunkSize)
    : job(job),
      archiveTurn(archiveTurn),
      wakeNearEnd(wakeNearEnd),
      handOverAtEnd(handOverAtEnd),
      index(index),
      fileSize(fileSize),
      path(path),
      chunkSize(chunkSize > 0 ? chunkSize : 1024)
{
}

bool ArchiveReadSource::TakeTurn()
{
    if (!hasTurn) {
        archiveTurn->Wait();
        hasTurn = true;
        if (job->IsStopping())
            return false;
        job->SetReader(index);
    }
    if (job->IsStopping())
        return false;
    if (!streamTaken) {
        streamTaken = true;
        long long entrySize = -1;
        stream = job->NextEntryStream(&entrySize);
        if (!stream || entrySize != fileSize) {
            damaged = true;
            stream = nullptr;
            return false;
        }
    }
    return stream != nullptr;
}

bool ArchiveReadSource::Begin() { return TakeTurn(); }

bool ArchiveReadSource::CheckEnd()
{
    // The entry must end exactly here: one more read gives nothing, and the reader has checked
    // the data (for zip its CRC).
    char extra[1];
    const int more = stream->Read(extra, 1);
    if (more != 0 || !stream->Finished()) {
        damaged = true;
        return false;
    }
    return true;
}

void ArchiveReadSource::HandOver()
{
    if (handedOver)
        return;
    if (wakeNearEnd && !wokeNext) {
        job->WakeNext(index);
        wokeNext = true;
    }
    handedOver = true;
    job->HandOverArchive(index);
}

size_t ArchiveReadSource::Read(char* buffer, size_t size, size_t count)
{
    if (!TakeTurn()) {
        if (job->IsStopping())
            job->Log(wxString::Format(wxT("Thread %i is aborting its read op (path %s)\n"), index, path));
        return CURL_READFUNC_ABORT;
    }
    if (handedOver)
        return 0;
    const long long left = fileSize - delivered;
    const size_t want = static_cast<size_t>(std::min<long long>({static_cast<long long>(chunkSize),
                                                                 static_cast<long long>(size * count), left}));
    int got = 0;
    if (want > 0) {
        got = stream->Read(buffer, static_cast<int>(want));
        if (got <= 0) {
            // Damaged, or the entry ends before its size: never pass a short file as sent.
            damaged = true;
            return CURL_READFUNC_ABORT;
        }
    }
    delivered += got;
    if (wakeNearEnd && !wokeNext && delivered + kWakeDistance > fileSize) {
        job->WakeNext(index);
        wokeNext = true;
    }
    if (handOverAtEnd && delivered == fileSize) {
        // libcurl makes no closing empty read when it knows the size: pass the turn on with the
        // last byte, so that the next worker reads while the server confirms this file.
        if (!CheckEnd())
            return CURL_READFUNC_ABORT;
        HandOver();
    }
    return static_cast<size_t>(got);
}

bool ArchiveReadSource::Finish()
{
    if (handedOver)
        return true;
    if (!TakeTurn())
        return false;
    if (delivered != fileSize || !CheckEnd())
        return false;
    HandOver();
    return true;
}

// --- CFTPThread --------------------------------------------------------------------------------------------

CFTPThread::CFTPThread(bool useServerPerms, CFTPTransferJob* job, const ServerCaps& caps, int index,
                       const wxString& basePath, FtpJobMode mode, bool deleteFirst)
    : index(index),
      basePath(basePath),
      job(job),
      mode(mode),
      deleteFirst(deleteFirst),
      useServerPerms(useServerPerms),
      caps(caps)
{
}

CFTPThread::~CFTPThread() { Join(); }

bool CFTPThread::Run()
{
    try {
        thread = std::thread([this] { Entry(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CFTPThread::Join()
{
    if (thread.joinable())
        thread.join();
}

void CFTPThread::SetNoMoreFiles(bool value)
{
    std::lock_guard<std::mutex> lock(stateLock);
    noMoreFiles = value;
}

bool CFTPThread::HasNoMoreFiles() const
{
    std::lock_guard<std::mutex> lock(stateLock);
    return noMoreFiles;
}

void CFTPThread::Log(const wxString& text) { job->Log(text); }

wxString CFTPThread::MakeUrl(const FtpQueueEntry& entry)
{
    wxString url = entry.target.GetFtpUrlWithLogin();
    if (!url.EndsWith(wxT("/")))
        url += wxT("/");
    return url;
}

int CFTPThread::ChunkSizeForRate(int kilobytesPerSecond)
{
    if (kilobytesPerSecond <= 12)
        return 1024;
    if (kilobytesPerSecond <= 24)
        return 4096;
    return 8192;
}

bool CFTPThread::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                    const wxString& filePath, int fileIndex, int fileCount)
{
    if (job->IsStopping())
        return true;
    job->CheckPoint();
    if (job->IsStopping())
        return true;
    CFTPTransferJob* target = progressTarget.load();
    if (!target || !target->OnTransferProgress(dltotal, dlnow, ultotal, ulnow, filePath, fileIndex, fileCount))
        return false;
    // The owner cancels: this worker's tokens go nowhere now, so the whole run must end, and
    // must not count as a finished upload.
    job->CancelFromWorker();
    return true;
}

void CFTPThread::OnTransferDone()
{
    if (CFTPTransferJob* target = progressTarget.load())
        target->OnTransferDone();
}

void CFTPThread::OnTransferStart()
{
    if (CFTPTransferJob* target = progressTarget.load())
        target->OnTransferStart();
}

void CFTPThread::SetDownload(bool) {}

void CFTPThread::Entry()
{
    CTransferClient client;
    client.stallTimeLimit = job->GetStallTimeLimit();
    client.Open();
    if (mode == FtpModeDelete)
        DeleteItems(client);
    else if (mode == FtpModePermissions)
        ChangePermissions(client);
    else
        Upload(client);
    client.Close();
}

void CFTPThread::ReportFailure(CTransferClient& client, const wxString& what, const wxString& path, int result,
                               bool withCode, const wxString& detail)
{
    if (job->IsStopping())
        return;  // a stopping job's transfers end with errors that nobody needs to see
    wxString text = what + wxT(" ") + path + wxT("\n") + client.GetErrorText() + wxT("\n") +
                    wxT("Last response from FTP server: ") + client.GetLastFtpReply() + wxT("\n");
    if (withCode)
        text += wxString::Format(wxT("FTP response code : %i\n"), static_cast<int>(client.lastReplyCode));
    Log(text);
    job->ReportError(mode, result, detail);
}

// Upload: take files while holding the wake token, read them while holding the archive turn.
void CFTPThread::Upload(CTransferClient& client)
{
    for (;;) {
        wakeSignal.Wait();
        if (job->IsStopping())
            return;
        for (;;) {
            FtpQueueEntry entry;
            int fileNumber = 0;
            if (!job->PopEntry(entry, fileNumber)) {
                NoMoreFilesLoop();
                return;
            }
            const wxString url = MakeUrl(entry);
            if (!MakeFolders(client, entry, url))
                return;
            if (entry.IsFolder())
                continue;  // folders do not use up the wake token
            if (!SendFile(client, entry, fileNumber, url))
                return;
            break;
        }
    }
}

ListedFolder CFTPThread::ListFolder(CTransferClient& client, const wxString& url, const wxString& folder)
{
    wxString listing;
    if (client.GetUrlTimed(url + EscapeUrlPath(folder), listing, -1, true) != CURLE_OK) {
        // Unknown contents: every file in it counts as the user's.
        Log(wxT("Unable to list the existing folder ") + BytesToWx(PrintableName(WxToBytes(folder))) + wxT("\n") +
            client.GetErrorText() + wxT("\n"));
        return ListedFolder();
    }
    return ListedFolder::FromListing(client.GetResponseBytes());
}

bool CFTPThread::MakeFolders(CTransferClient& client, const FtpQueueEntry& entry, const wxString& url)
{
    // The folders of the path, parents first; a file in the target's own folder needs that folder
    // ("") too, which always exists but may hold the user's files.
    std::vector<wxString> folders;
    const wxString& path = entry.path;
    if (!entry.IsFolder() && path.Find('/') == wxNOT_FOUND)
        folders.push_back(wxString());
    for (size_t pos = 1; pos < path.length(); ++pos)
        if (path[pos] == '/')
            folders.push_back(path.Left(pos + 1));
    std::vector<wxString> toCreate;
    for (const wxString& folder : folders) {
        for (;;) {
            const int claim = job->ClaimFolder(folder);
            if (claim == FolderAbsent) {
                toCreate.push_back(folder);
                break;
            }
            if (claim == FolderExists)
                break;
            if (job->IsStopping())
                return false;
            job->WaitForFolderStep(folder);
        }
    }
    for (const wxString& folder : toCreate) {
        if (job->IsStopping())
            return false;
        if (folder.empty() || client.FTPChangeDir(url, folder, true) == CURLE_OK) {
            // It was there already: no journal record, so a roll-back leaves it alone; its files
            // are known before any worker sends one into it.
            if (job->NeedsListing(folder))
                job->SetListing(folder, ListFolder(client, url, folder));
            job->MarkFolderDone(folder);
            continue;
        }
        const long long id = job->JournalFolder(folder);
        const CURLcode result = client.FTPMkDir(url, folder, true);
        if (result != CURLE_OK) {
            ReportFailure(client, wxT("Error in CFTPThread::Entry: FTPMkDir"), folder, result, false,
                          client.GetLastFtpReply());
            return false;
        }
        job->MarkFolderDone(folder);
        job->JournalDone(id);
    }
    return true;
}

bool CFTPThread::SendFile(CTransferClient& client, const FtpQueueEntry& entry, int fileNumber, const wxString& url)
{
    const wxString& path = entry.path;
    const long long size = entry.size;
    const bool uploaded = job->IsUploaded(path);
    const bool wakeNearEnd = size >= ArchiveReadSource::kWakeDistance && !uploaded;
    const bool handOverAtEnd = size >= 0 && !uploaded;
    if (!wakeNearEnd)
        job->WakeNext(index);

    if (uploaded) {
        archiveTurn.Wait();
        if (job->IsStopping())
            return false;
        job->SetReader(index);
        if (!job->SkipNextFile()) {
            ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                          CURLE_READ_ERROR, false, ArchiveDamagedText());
            return false;
        }
        job->FileDone(size, path, -1);
        job->HandOverArchive(index);
        return true;
    }

    if (deleteFirst) {
        const CURLcode result = client.FTPDelete(url, path, true);
        // 550: the file was not there, which is what the delete was for.
        if (result != CURLE_OK && client.lastReplyCode != 550) {
            ReportFailure(client, wxT("Error in CFTPThread::Entry: FTPDelete"), path, result, true,
                          client.GetLastFtpReply());
            return false;
        }
    }

    const long long journalId = job->JournalFile(size, path);
    ArchiveReadSource source(job, index, size, path, &archiveTurn, wakeNearEnd, handOverAtEnd,
                             ChunkSizeForRate(job->GetTransferRate()));
    if (!source.Begin()) {
        if (!job->IsStopping())
            ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                          CURLE_READ_ERROR, false, ArchiveDamagedText());
        return false;
    }
    client.fileIndex = fileNumber;
    client.fileCount = job->GetFileCount();
    client.filePath = path;
    const CURLcode result = client.PutFile(url + EscapeUrlPath(path), &source, this, size, true);
    if (result == CURLE_OK) {
        if (!source.Finish()) {
            if (!job->IsStopping())
                ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                              CURLE_READ_ERROR, false, ArchiveDamagedText());
            return false;
        }
        // Only now, with the server's confirmation, is the file done.
        job->FileDone(size, path, journalId);
        return true;
    }
    if (source.IsDamaged()) {
        ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                      CURLE_READ_ERROR, false, ArchiveDamagedText());
        return false;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return false;  // the job stops (or its owner is cancelling it)
    wxString detail;
    if (client.lastReplyCode >= 400)
        detail = client.GetLastFtpReply();
    else if (result == CURLE_SEND_ERROR)
        detail = wxGetTranslation(wxT("Perhaps the connection has failed, or the FTP server disk is full."));
    else
        detail = client.GetErrorText();
    ReportFailure(client, wxT("Error in CFTPThread::Entry: PutFile"), path, result, true, detail);
    return false;
}

void CFTPThread::NoMoreFilesLoop()
{
    SetNoMoreFiles(true);
    for (;;) {
        archiveTurn.Wait();
        if (job->IsStopping())
            return;
        job->WakeNext(index);
        job->HandOverArchive(index);
        wakeSignal.Wait();
        if (job->IsStopping())
            return;
    }
}

void CFTPThread::DeleteItems(CTransferClient& client)
{
    FtpQueueEntry entry;
    int fileNumber = 0;
    while (job->PopEntry(entry, fileNumber)) {
        const wxString url = MakeUrl(entry);
        job->CheckPoint();
        if (job->IsStopping())
            return;
        if (!IsSafeRelativeName(WxToBytes(entry.path))) {
            Log(wxT("Refused to delete an unsafe remote path\n"));
            continue;
        }
        const CURLcode result =
            entry.IsFolder() ? client.FTPRmDir(url, entry.path, true) : client.FTPDelete(url, entry.path, true);
        if (result == CURLE_OK) {
            job->ItemRemoved(entry);
            job->ItemDone(FtpModeDelete, entry.path);
        } else if (!IsItemRefusal(result) && !job->IsStopping()) {
            Log(wxT("Error in CFTPThread::DeleteItems: ") + entry.path + wxT("\n") + client.GetErrorText() + wxT("\n") +
                wxT("Last response from FTP server: ") + client.GetLastFtpReply() + wxT("\n"));
            const wxString text = FtpErrorText(result);
            job->DeleteConnectionFailed(text.empty() ? client.GetErrorText() : text);
            return;
        }
    }
}

void CFTPThread::ChangePermissions(CTransferClient& client)
{
    const wxString serverFileMode = GetServerFileMode();
    const wxString serverFolderMode = GetServerFolderMode();
    FtpQueueEntry entry;
    int fileNumber = 0;
    while (job->PopEntry(entry, fileNumber)) {
        const wxString url = MakeUrl(entry);
        const bool isBase = !basePath.empty() && entry.path == basePath + wxT("/");
        const wxString defaultMode = entry.path.empty() ? wxString() : entry.IsFolder() ? serverFolderMode : serverFileMode;
        if (job->IsStopping())
            return;
        wxString sendMode = entry.modeText;
        if (isBase && useServerPerms)
            sendMode = BytesToWx(caps.folderMode);
        bool skip = false;
        if (!isBase && (entry.modeText == defaultMode || (useServerPerms && !entry.custom)))
            skip = true;
        // An entry without a mode (a zip made without one) keeps what the server gave it.
        if (!IsSendableMode(sendMode) || !IsSafeRelativeName(WxToBytes(entry.path)))
            skip = true;
        if (skip) {
            job->ItemDone(FtpModePermissions, entry.path);
            job->CheckPoint();
            continue;
        }
        Log(wxT("CHMOD ") + (entry.custom ? wxString(wxT("(custom) ")) : wxString()) + sendMode + wxT(" ") + entry.path +
            wxT("\n"));
        const CURLcode result = client.FTPSetPermission(url, entry.path, sendMode, true);
        if (result == CURLE_OK) {
            job->ItemDone(FtpModePermissions, entry.path);
        } else {
            if (!job->IsStopping()) {
                Log(wxT("Error in CFTPThread::ChangePermissions ") + entry.path + wxT("\n") + client.GetErrorText() +
                    wxT("\n") + wxT("Last response from FTP server: ") + client.GetLastFtpReply() + wxT("\n"));
                job->ReportError(FtpModePermissions, result,
                                 client.GetLastFtpReply());
            }
            job->CheckPoint();
            return;
        }
        job->CheckPoint();
    }
}
