#include "transfer/ftp_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <curl/curl.h>
#include <system_error>
#include <wx/intl.h>

#include "package/archive.h"
#include "package/damaged_package_text.h"
#include "package/install_target.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "package/translated_format.h"
#include "transfer/transfer_client.h"

namespace {

// A mode that may stand in "SITE chmod": three or four octal digits.
bool IsSendableMode(const wxString& mode)
{
    // An empty mode fails here, which is how ChangePermissions comes to skip entries that have
    // none. "644" and "0755" pass; "75", "00755" and "698" do not.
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
    // DeleteItems asks this to choose between going on with the next item and giving up the
    // connection.
    return result == CURLE_QUOTE_ERROR || result == CURLE_REMOTE_ACCESS_DENIED ||
           result == CURLE_REMOTE_FILE_NOT_FOUND || result == CURLE_URL_MALFORMAT || result == CURLE_FAILED_INIT;
}

// User texts made on upload workers are made one at a time: the toolkit sets up the locks of its
// translation lookup and its formatting on first use without a lock of their own, and several
// workers may fail at the same moment (in the engine's own runs, before any window has made a text).
std::mutex& WorkerTextLock()
{
    static std::mutex lock;
    return lock;
}

wxString WorkerTranslation(const wxChar* text)
{
    std::lock_guard<std::mutex> lock(WorkerTextLock());
    return wxGetTranslation(text);
}

// How long a stopped worker may spend naming a user's file back (NameBack).
constexpr int kNameBackSeconds = 5;

// The damage is told as the check of the target tells it: only a new copy of the package helps.
wxString ArchiveDamagedText()
{
    std::lock_guard<std::mutex> lock(WorkerTextLock());
    return UnreadablePackageMessage();
}

} // namespace

// --- ArchiveReadSource ---------------------------------------------------------------------------------

ArchiveReadSource::ArchiveReadSource(CFTPTransferJob* job, long long ticket, long long fileSize, const wxString& path,
                                     int chunkSize)
    : job(job), ticket(ticket), fileSize(fileSize), path(path), chunkSize(chunkSize > 0 ? chunkSize : 1024)
{
}

// Must be called under the turn and before ReadWhole, Read or Finish, since these use `stream`
// without testing it.
bool ArchiveReadSource::Open()
{
    // Starts at -1, which no real file size equals, so a size that is never filled in counts as a
    // mismatch.
    long long entrySize = -1;
    stream = job->NextEntryStream(&entrySize);
    // The archive is read by position, so a size other than the queue's means that this is not the
    // expected entry. Sending it would store the wrong bytes under this path.
    if (!stream || entrySize != fileSize) {
        damaged = true;
        stream = nullptr;
        return false;
    }
    return true;
}

// Leaves the turn alone: SendInMemory calls this for several files under one ticket and ends the
// turn itself. An empty file skips the loop and goes straight to the end check.
bool ArchiveReadSource::ReadWhole(std::string& out)
{
    out.resize(static_cast<size_t>(fileSize));
    while (delivered < fileSize) {
        // At most 1 MiB is asked for at a time, which also keeps the cast to int in range. With
        // 1,500,000 bytes to read, the first request is 1,048,576 and, if that is filled, the
        // second is 451,424.
        const int want = static_cast<int>(std::min<long long>(fileSize - delivered, 1 << 20));
        const int got = stream->Read(&out[static_cast<size_t>(delivered)], want);
        // Zero is a failure here as well as a negative result, because the loop only runs while
        // bytes are still owed.
        if (got <= 0) {
            damaged = true;
            return false;
        }
        delivered += got;
    }
    return CheckEnd();
}

bool ArchiveReadSource::CheckEnd()
{
    // The entry must end exactly here: one more read gives nothing, and the reader has checked
    // the data (for zip its CRC).
    char extra[1];
    // An entry longer than its size shows up as a byte read here. The read also moves past the
    // data, so it must come before Finished is asked and before the turn passes on.
    const int more = stream->Read(extra, 1);
    if (more != 0 || !stream->Finished()) {
        damaged = true;
        return false;
    }
    return true;
}

// Aborting makes the transfer end with CURLE_ABORTED_BY_CALLBACK whether the job stops or the
// archive is bad. The `damaged` flag is what lets ReportPutFailure tell the two apart.
size_t ArchiveReadSource::Read(char* buffer, size_t size, size_t count)
{
    if (job->IsStopping()) {
        job->Log(wxString::Format(wxT("Thread for ticket %lld is aborting its read op (path %s)\n"), ticket, path));
        return CURL_READFUNC_ABORT;
    }
    // Once the turn has ended the archive belongs to the next ticket, so a further call must not
    // touch `stream`; it gets end of file instead.
    if (turnEnded)
        return 0;
    const long long left = fileSize - delivered;
    // The smallest of three limits wins: with a chunk size of 8192, room for 16384 and 5000 bytes
    // left, 5000 are read. The limit by what is left keeps an overlong entry from sending more
    // than the announced size.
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
    // This is also reached with nothing read when the file is empty. The end check comes before
    // the last bytes are handed over, so a bad entry aborts the transfer instead of completing it.
    if (delivered == fileSize) {
        if (!CheckEnd())
            return CURL_READFUNC_ABORT;
        // Set together with EndTurn so that the turn is given up once: Finish sees the flag and
        // does not end it again.
        turnEnded = true;
        job->EndTurn(ticket);
    }
    return static_cast<size_t>(got);
}

bool ArchiveReadSource::Finish()
{
    // The usual case: Read has already checked the end and passed the turn on.
    if (turnEnded)
        return true;
    // libcurl may send an empty file without reading it.
    if (job->IsStopping() || delivered != fileSize || !CheckEnd())
        return false;
    turnEnded = true;
    job->EndTurn(ticket);
    return true;
}

// Copies out of the string it refers to, so that string must stay unchanged until the transfer is
// over. At the end `n` is 0, which tells the reader that the data is complete.
size_t BufferSource::Read(char* buffer, size_t size, size_t count)
{
    const size_t n = std::min(size * count, data_.size() - offset_);
    std::memcpy(buffer, data_.data() + offset_, n);
    offset_ += n;
    return n;
}

// --- ListingWatch ---------------------------------------------------------------------------------------

ListingWatch::ListingWatch(const CTransferClient& client, const std::atomic<bool>& stop, int baseSeconds)
    : client(client), stop(stop), baseSeconds(baseSeconds), start(std::chrono::steady_clock::now())
{
}

bool ListingWatch::OnTransferProgress(double, double, double, double, const wxString&, int, int)
{
    if (stop.load())
        return true;
    // Only lines with something in them count: empty lines, however fast they come, move
    // nothing on.
    const std::string& body = client.GetResponseBytes();
    for (; scanned < body.size(); ++scanned) {
        const char c = body[scanned];
        if (c == '\n') {
            lines += lineHasText ? 1 : 0;
            lineHasText = false;
        } else if (c != '\r' && c != ' ' && c != '\t') {
            lineHasText = true;
        }
    }
    if (std::chrono::steady_clock::now() - start <= Limit())
        return false;
    timedOut = true;
    return true;
}

std::chrono::milliseconds ListingWatch::Limit() const
{
    const std::chrono::milliseconds grown =
        std::chrono::seconds(baseSeconds) +
        std::chrono::milliseconds(static_cast<long long>(lines) * CFTPTransferJob::kListingMsPerLine);
    const std::chrono::milliseconds bound(static_cast<long long>(baseSeconds) * CFTPTransferJob::kListingLimitFactor *
                                          1000);
    return std::min(grown, bound);
}

int ListingWatch::LimitSeconds() const
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(Limit()).count());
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

// The thread's function uses this object, so the object has to outlive it; destroying a joinable
// std::thread would also end the program.
CFTPThread::~CFTPThread() { Join(); }

// When std::thread throws, `thread` stays empty, so a later Join or the destructor does nothing.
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

void CFTPThread::Log(const wxString& text) { job->Log(text); }

wxString CFTPThread::MakeUrl(const FtpQueueEntry& entry)
{
    return entry.target->GetFtpFolderUrlWithLogin();
}

// The bounds belong to the lower step: 12 gives 1024, 13 to 24 give 4096, and 25 or more gives
// 8192. A rate of 0 falls into the smallest step.
int CFTPThread::ChunkSizeForRate(int kilobytesPerSecond)
{
    if (kilobytesPerSecond <= 12)
        return 1024;
    if (kilobytesPerSecond <= 24)
        return 4096;
    return 8192;
}

// Returning true ends the transfer. The stop flag is asked for again after CheckPoint because it
// may have been set in the meantime.
bool CFTPThread::OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                    const wxString& filePath, int fileIndex, int fileCount)
{
    if (job->IsStopping())
        return true;
    job->CheckPoint();
    if (job->IsStopping())
        return true;
    if (!job->WorkerProgress(index, dltotal, dlnow, ultotal, ulnow, filePath, fileIndex, fileCount))
        return false;
    // The owner cancels: the other workers may wait for this one's turn, so the whole run must
    // end, and must not count as a finished upload.
    job->CancelFromWorker();
    return true;
}

void CFTPThread::Entry()
{
    CTransferClient client;
    client.stallTimeLimit = job->GetStallTimeLimit();
    client.SetCancelFlag(job->AbortFlag());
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
                               bool withCode, const wxString& detail, const wxString& item)
{
    if (job->IsStopping())
        return;  // a stopping job's transfers end with errors that nobody needs to see
    LogFailure(client, what, path, withCode);
    job->ReportError(mode, result, detail, item);
}

void CFTPThread::LogFailure(CTransferClient& client, const wxString& what, const wxString& path, bool withCode)
{
    Log(FailureText(client, what, path, withCode));
}

wxString CFTPThread::FailureText(CTransferClient& client, const wxString& what, const wxString& path, bool withCode)
{
    wxString text = what + wxT(" ") + path + wxT("\n") + client.GetErrorText() + wxT("\n") +
                    wxT("Last response from FTP server: ") + client.GetLastFtpReply() + wxT("\n");
    if (withCode)
        text += wxString::Format(wxT("FTP response code : %i\n"), static_cast<int>(client.lastReplyCode));
    return text;
}

// Upload: take batches while the queue holds any, read them at their turn.
void CFTPThread::Upload(CTransferClient& client)
{
    // One batch object is filled again on each round. A false from any step ends this worker, not
    // just the batch.
    UploadBatch batch;
    while (!job->IsStopping() && job->TakeBatch(batch, kBufferLimit, kBatchFiles)) {
        // The first entry's target gives the login URL for the whole batch, folders included.
        const wxString url = MakeUrl(batch.entries.front());
        for (const FtpQueueEntry& entry : batch.entries)
            if (!MakeFolders(client, entry, url))
                return;
        if (batch.ticket < 0)
            continue;  // folders only
        bool sent;
        if (batch.streamed) {
            // Folders may stand before the file, so the first entry that is not one is sent. A
            // streamed batch must hold a file, as the search has no other end. `fileNumbers` runs
            // parallel to `entries`, hence the shared index.
            size_t file = 0;
            while (batch.entries[file].IsFolder())
                ++file;
            sent = SendStreamed(client, batch.entries[file], batch.fileNumbers[file], batch.ticket, url);
        } else {
            sent = SendInMemory(client, batch, url);
        }
        if (!sent)
            return;
    }
}

ListedFolder CFTPThread::ListFolder(CTransferClient& client, const wxString& url, const wxString& folder)
{
    wxString listing;
    ListingWatch watch(client, *job->StopFlag(), job->GetListingTimeLimit());
    if (client.GetUrlTimed(url + EscapeUrlPath(folder), listing, -1, true, &watch) != CURLE_OK) {
        // Unknown contents: every file in it counts as the user's.
        Log(wxT("Unable to list the existing folder ") + BytesToWx(PrintableName(WxToBytes(folder))) + wxT("\n") +
            (watch.TimedOut() ? wxString::Format(wxT("The listing took longer than %d seconds."), watch.LimitSeconds())
                              : client.GetErrorText()) +
            wxT("\n"));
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
        // Made at once (a new folder costs one command); a refused MKD of a folder that can be
        // entered means it was there already. Its record stays not done, so no roll-back
        // touches it.
        const long long id = folder.empty() ? -1 : job->JournalFolder(folder);
        const CURLcode result = folder.empty() ? CURLE_QUOTE_ERROR : client.FTPMkDir(url, folder, true);
        if (result == CURLE_OK) {
            job->MarkFolderDone(folder);
            job->JournalDone(id);
            continue;
        }
        const wxString refusal = client.GetLastFtpReply();
        if (result == CURLE_QUOTE_ERROR && (folder.empty() || client.FTPChangeDir(url, EscapeUrlPath(folder), true) == CURLE_OK)) {
            // Its files are known before any worker sends one into it.
            if (job->NeedsListing(folder))
                job->SetListing(folder, ListFolder(client, url, folder));
            job->MarkFolderDone(folder);
            continue;
        }
        ReportFailure(client, wxT("Error in CFTPThread::Entry: FTPMkDir"), folder, result, false, refusal);
        return false;
    }
    return true;
}

// Both senders call this before they wait for the archive turn, so the server's answer time does
// not hold up the other readers.
bool CFTPThread::DeleteBeforeSending(CTransferClient& client, const wxString& url, const wxString& path)
{
    if (!deleteFirst)
        return true;
    const CURLcode result = client.FTPDelete(url, path, true);
    // 550: the file was not there, which is what the delete was for.
    if (result == CURLE_OK || client.lastReplyCode == 550)
        return true;
    ReportFailure(client, wxT("Error in CFTPThread::Entry: FTPDelete"), path, result, true, client.GetLastFtpReply());
    return false;
}

bool CFTPThread::PlaceFile(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry,
                           Placement& placement)
{
    const wxString& path = entry.path;
    placement = Placement();
    const bool usersFile = job->IsUsersFile(path);
    if (usersFile && !KeptAlready(client, url, path)) {
        const std::string tag = ServedTag();
        const std::string kept = ServedKeptName(WxToBytes(path), tag);
        if (!kept.empty()) {
            placement.sendPath = BytesToWx(ServedTempName(WxToBytes(path), tag));
            placement.keptPath = BytesToWx(kept);
            placement.journalId = job->JournalServedName(entry.size, placement.sendPath);
            Log(BytesToWx("Sending beside an existing file not made by the installer: " +
                          PrintableName(WxToBytes(path)) + "\n"));
            return true;
        }
        Log(BytesToWx("Name too long to keep the existing file aside: " + PrintableName(WxToBytes(path)) + "\n"));
    }
    if (!DeleteBeforeSending(client, url, path))
        return false;
    placement.sendPath = path;
    placement.journalId = job->JournalFile(entry.size, path, usersFile);
    return true;
}

bool CFTPThread::KeptAlready(CTransferClient& client, const wxString& url, const wxString& path)
{
    // A server may list no hidden files: a copy the listing does not show is asked for.
    for (const wxString& kept : job->KeptCopiesOf(path))
        if (job->IsListed(kept) || client.FTPQuote(url, {wxT("MDTM ") + kept}, true) == CURLE_OK)
            return true;
    return false;
}

bool CFTPThread::MoveAside(CTransferClient& client, const wxString& url, const wxString& path, const wxString& kept,
                           long long keptId)
{
    const CURLcode result = client.FTPRename(url, path, kept, true);
    if (result == CURLE_OK) {
        job->JournalDone(keptId);
        return true;
    }
    const bool answered = result == CURLE_QUOTE_ERROR;
    const bool sourceThere = client.RenameSourceAccepted();
    const wxString why = answered ? client.GetLastFtpReply() : client.GetErrorText();
    // As it came, before the server is asked below.
    const wxString failure = FailureText(client, wxT("Error in CFTPThread::Entry: FTPRename"), path, !answered);
    if (answered) {
        // Nothing was moved. A file the listing could not show may not be there at all (RNFR and
        // MDTM answer 550): nothing to keep. One that is there but cannot be moved aside stays as
        // it is, and so does the new file under its temporary name, which the roll-back removes.
        if (!sourceThere && client.FTPFileState(url, path, true) == CTransferClient::FileState::Absent)
            return true;
        Log(failure);
    } else {
        Log(failure);
        if (client.FTPFileState(url, kept, true) == CTransferClient::FileState::There) {
            Log(BytesToWx("The rename was made: " + PrintableName(WxToBytes(kept)) + "\n"));
            job->JournalDone(keptId);
            return true;
        }
        // Not shown under its own name either (or the server does not tell): the file may stand
        // under the kept name unseen. Its record is done, so that a retry keeps the name for the
        // user and a roll-back names the copy back should it be there.
        if (client.FTPFileState(url, path, true) != CTransferClient::FileState::There)
            job->JournalDone(keptId);
    }
    if (!job->IsStopping())
        job->ReportError(mode, result, why);
    return false;
}

bool CFTPThread::MoveIntoPlace(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry,
                               const Placement& placement)
{
    if (placement.keptPath.empty())
        return true;
    // A stopping job begins no replace: the new file stays under its temporary name, which the
    // roll-back removes, and the user's file stays where it is.
    if (job->IsStopping())
        return false;
    const wxString& path = entry.path;
    const long long keptId = job->JournalServedName(0, placement.keptPath);
    if (!MoveAside(client, url, path, placement.keptPath, keptId))
        return false;
    const CURLcode result = client.FTPRename(url, placement.sendPath, path, true);
    if (result != CURLE_OK) {
        const wxString why = result == CURLE_QUOTE_ERROR ? client.GetLastFtpReply() : client.GetErrorText();
        LogFailure(client, wxT("Error in CFTPThread::Entry: FTPRename"), placement.sendPath, true);
        // A lost reply of a rename that was made: the new file is in place.
        const bool made = result != CURLE_QUOTE_ERROR && client.FTPRenameWasMade(url, placement.sendPath, path, true);
        if (made)
            Log(BytesToWx("The rename was made: " + PrintableName(WxToBytes(path)) + "\n"));
        if (!made) {
            // The user's file goes back under its own name while the user reads why (a retry
            // keeps it aside again), and as well when a stop came between the two renames.
            NameBack(client, url, placement.keptPath, path);
            if (!job->IsStopping())
                job->ReportError(mode, result, why);
            return false;
        }
    }
    job->JournalDone(placement.journalId);
    return true;
}

void CFTPThread::NameBack(CTransferClient& client, const wxString& url, const wxString& kept, const wxString& path)
{
    if (client.FTPRename(url, kept, path, true) != CURLE_ABORTED_BY_CALLBACK)
        return;
    // Stopped: the job's clients send nothing more, and the name would stay empty until a
    // roll-back. A client of its own, briefly, names the file back; the kept record stays done,
    // so a roll-back still finds the file should this one not get through.
    std::atomic<bool> answered{false};
    CTransferClient back;
    back.SetTimeBudget(kNameBackSeconds);
    back.SetCancelFlag(&answered);
    back.Open();
    back.FTPRename(url, kept, path, true);
    answered = true;  // nothing more to say: the connection goes without waiting for QUIT's reply
    back.Close();
}

CURLcode CFTPThread::RestoreKept(CTransferClient& client, const wxString& url, const FtpQueueEntry& entry)
{
    if (!IsSafeRelativeName(WxToBytes(entry.restoreTo)))
        return CURLE_URL_MALFORMAT;
    return client.FTPRenameOver(url, entry.path, entry.restoreTo, true);
}

CURLcode CFTPThread::Put(CTransferClient& client, const wxString& url, const wxString& path, const wxString& shownPath,
                         int fileNumber, UploadSource& source, long long size)
{
    client.fileIndex = fileNumber;
    client.fileCount = job->GetFileCount();
    client.filePath = shownPath;
    return client.PutFile(url + EscapeUrlPath(path), &source, this, size, true);
}

void CFTPThread::ReportDamage(CTransferClient& client, const wxString& path)
{
    // No transfer command failed here, so a read error code and the archive text stand in for the
    // server's answer.
    if (!job->IsStopping())
        ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                      CURLE_READ_ERROR, false, ArchiveDamagedText());
}

bool CFTPThread::SendInMemory(CTransferClient& client, const UploadBatch& batch, const wxString& url)
{
    struct File {
        const FtpQueueEntry* entry;
        int number;
        bool uploaded;
        Placement placement;
    };
    std::vector<File> files;
    for (size_t i = 0; i < batch.entries.size(); ++i) {
        const FtpQueueEntry& entry = batch.entries[i];
        if (entry.IsFolder())
            continue;
        files.push_back({&entry, batch.fileNumbers[i], job->IsUploaded(entry.path), Placement()});
        if (!files.back().uploaded && !PlaceFile(client, url, entry, files.back().placement))
            return false;
    }
    if (buffers.size() < files.size())
        buffers.resize(files.size());

    // Under the turn: the files' bytes into memory (or past a finished one), in queue order.
    if (!job->WaitForTurn(batch.ticket))
        return false;
    for (size_t i = 0; i < files.size(); ++i) {
        const FtpQueueEntry& entry = *files[i].entry;
        bool read;
        if (files[i].uploaded) {
            read = job->SkipNextFile();
        } else {
            ArchiveReadSource source(job, batch.ticket, entry.size, entry.path, 0);
            read = source.Open() && source.ReadWhole(buffers[i]);
        }
        if (!read) {
            ReportDamage(client, entry.path);
            return false;
        }
    }
    job->EndTurn(batch.ticket);

    for (size_t i = 0; i < files.size(); ++i) {
        const FtpQueueEntry& entry = *files[i].entry;
        const Placement& placement = files[i].placement;
        if (!files[i].uploaded) {
            BufferSource memory(buffers[i]);
            const CURLcode result =
                Put(client, url, placement.sendPath, entry.path, files[i].number, memory, entry.size);
            if (result != CURLE_OK) {
                job->WorkerIdle(index);
                ReportPutFailure(client, entry, result, false);
                return false;
            }
            if (!MoveIntoPlace(client, url, entry, placement)) {
                job->WorkerIdle(index);
                return false;
            }
        }
        // A file is done only with the server's confirmation; a finished one counts as before.
        job->FileDone(index, entry.size, entry.path, placement.keptPath.empty() ? placement.journalId : -1);
    }
    // A batch of larger files leaves no large buffers behind.
    for (std::string& buffer : buffers)
        if (buffer.capacity() > static_cast<size_t>(kBufferLimit / 4))
            std::string().swap(buffer);
    return true;
}

bool CFTPThread::SendStreamed(CTransferClient& client, const FtpQueueEntry& entry, int fileNumber, long long ticket,
                              const wxString& url)
{
    const wxString& path = entry.path;
    const long long size = entry.size;
    if (job->IsUploaded(path)) {
        if (!job->WaitForTurn(ticket))
            return false;
        if (!job->SkipNextFile()) {
            ReportDamage(client, path);
            return false;
        }
        job->EndTurn(ticket);
        job->FileDone(index, size, path, -1);
        return true;
    }
    Placement placement;
    if (!PlaceFile(client, url, entry, placement))
        return false;
    if (!job->WaitForTurn(ticket))
        return false;
    ArchiveReadSource source(job, ticket, size, path, ChunkSizeForRate(job->GetTransferRate()));
    if (!source.Open()) {
        ReportDamage(client, path);
        return false;
    }
    const CURLcode result = Put(client, url, placement.sendPath, path, fileNumber, source, size);
    if (result == CURLE_OK && !source.Finish()) {
        ReportDamage(client, path);
        return false;
    }
    if (result != CURLE_OK) {
        job->WorkerIdle(index);
        ReportPutFailure(client, entry, result, source.IsDamaged());
        return false;
    }
    if (!MoveIntoPlace(client, url, entry, placement)) {
        job->WorkerIdle(index);
        return false;
    }
    // Only now, with the server's confirmation, is the file done.
    job->FileDone(index, size, path, placement.keptPath.empty() ? placement.journalId : -1);
    return true;
}

namespace {

// The file and the folder on the server it was to go into, as the user knows them.
wxString UploadItemText(const FtpQueueEntry& entry)
{
    const size_t slash = entry.path.rfind('/');
    const wxString name = slash == wxString::npos ? entry.path : entry.path.Mid(slash + 1);
    wxString folder = entry.target->ftpFolder;
    if (!folder.empty() && folder.Last() != '/')
        folder += wxT("/");
    if (slash != wxString::npos)
        folder += entry.path.Left(slash + 1);
    if (folder.empty())
        folder = WorkerTranslation(wxT("the FTP account's home folder"));
    std::lock_guard<std::mutex> lock(WorkerTextLock());
    return wxString::Format(TranslatedFormat(wxT("File: %s\nFolder: %s\n")), name, folder);
}

} // namespace

void CFTPThread::ReportPutFailure(CTransferClient& client, const FtpQueueEntry& entry, CURLcode result, bool damaged)
{
    const wxString& path = entry.path;
    if (damaged) {
        ReportFailure(client, wxT("Error in CFTPThread::Entry: reading the package archive at"), path,
                      CURLE_READ_ERROR, false, ArchiveDamagedText());
        return;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return;  // the job stops (or its owner is cancelling it)
    wxString detail;
    if (client.lastReplyCode >= 400)
        detail = client.GetLastFtpReply();
    else if (result == CURLE_SEND_ERROR)
        detail = WorkerTranslation(wxT("Perhaps the connection has failed, or the FTP server disk is full."));
    else
        detail = client.GetErrorText();
    ReportFailure(client, wxT("Error in CFTPThread::Entry: PutFile"), path, result, true, detail,
                  UploadItemText(entry));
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
        const CURLcode result = !entry.restoreTo.empty() ? RestoreKept(client, url, entry)
                                : entry.IsFolder()       ? client.FTPRmDir(url, entry.path, true)
                                                         : client.FTPDelete(url, entry.path, true);
        if (result == CURLE_OK) {
            job->ItemRemoved(entry);
            job->ItemDone(FtpModeDelete, entry.path);
        } else if (!IsItemRefusal(result) && !job->IsStopping()) {
            LogFailure(client, wxT("Error in CFTPThread::DeleteItems:"), entry.path, false);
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
    const wxString base = basePath + wxT("/");
    while (job->PopEntry(entry, fileNumber)) {
        // Folder entries end in "/", so a base path of "site" matches the entry "site/". With an
        // empty base path `base` would be just "/", so no entry counts as the base then.
        const bool isBase = !basePath.empty() && entry.path == base;
        // An empty path has no default, so it is compared with an empty mode further down.
        const wxString defaultMode = entry.path.empty() ? wxString() : entry.IsFolder() ? serverFolderMode : serverFileMode;
        if (job->IsStopping())
            return;
        wxString sendMode = entry.modeText;
        if (isBase && useServerPerms)
            sendMode = BytesToWx(caps.folderMode);
        bool skip = false;
        // With a server file mode of 644, a file listed as 644 needs no command and one listed as
        // 755 does. Under `useServerPerms` only entries marked custom are sent. The base folder
        // passes this test in either case.
        if (!isBase && (entry.modeText == defaultMode || (useServerPerms && !entry.custom)))
            skip = true;
        // An entry without a mode (a zip made without one) keeps what the server gave it.
        if (!IsSendableMode(sendMode) || !IsSafeRelativeName(WxToBytes(entry.path)))
            skip = true;
        if (skip) {
            // A skipped entry counts as done too, so the job hears of it just as it does of a
            // changed one.
            job->ItemDone(FtpModePermissions, entry.path);
            job->CheckPoint();
            continue;
        }
        Log(wxT("CHMOD ") + (entry.custom ? wxString(wxT("(custom) ")) : wxString()) + sendMode + wxT(" ") + entry.path +
            wxT("\n"));
        const CURLcode result = client.FTPSetPermission(MakeUrl(entry), entry.path, sendMode, true);
        if (result == CURLE_OK) {
            job->ItemDone(FtpModePermissions, entry.path);
        } else {
            // Unlike in DeleteItems, a refusal of one item is enough to end this worker.
            ReportFailure(client, wxT("Error in CFTPThread::ChangePermissions"), entry.path, result, false,
                          client.GetLastFtpReply());
            job->CheckPoint();
            return;
        }
        job->CheckPoint();
    }
}
