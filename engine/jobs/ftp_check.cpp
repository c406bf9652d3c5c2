#include "engine/jobs/ftp_check.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <wx/intl.h>

#include "engine/archive/payload_check.h"
#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "engine/jobs/local_paths.h"
#include "engine/jobs/utility_scripts.h"
#include "engine/threads/install_thread.h"
#include "package/install_target.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/translated_format.h"
#include "transfer/ftp_listing_parser.h"
#include "transfer/site_chmod.h"
#include "transfer/transfer_client.h"

namespace {

using namespace StepCode;

wxString SystemErrorText(int error)
{
    return BytesToWx(strerror(error));
}

// Every name a listing holds, whatever its kind ("." and ".." left out). The listing parser
// gives folders and links only, but a file in the FTP folder occupies the target just as well.
std::vector<wxString> ListedNames(const wxString& listing)
{
    std::vector<wxString> names;
    size_t position = 0;
    while (position < listing.length()) {
        size_t end = 0;
        const wxString line = NextListingLine(listing, position, end);
        position = end + 1;
        if (line.empty())
            continue;
        const std::string bytes = WxToBytes(line);
        FtpParseResult result;
        // A line that cannot be parsed as an entry is passed over, so it never counts as a name
        // that occupies the target.
        if (!ParseFtpListLine(result, bytes.data(), static_cast<int>(bytes.size())))
            continue;
        // The name is built from a pointer and a length, not from a terminated string, and bytes
        // must live until this copy is made because the name may point into it. Blanks around the
        // name are cut off before it is compared.
        wxString name = BytesToWx(std::string(result.name, result.namelen)).Strip(wxString::both);
        if (!name.empty() && name != wxT(".") && name != wxT(".."))
            names.push_back(name);
    }
    return names;
}

class FtpCheck {
public:
    FtpCheck(CInstallerContext& context, CInstallThread& worker);
    bool Run();

private:
    // Steps of the account test (step 80 and the steps inside it).
    bool TestFtpAccount(wxString& text, bool& loggedIn, bool& cancelled);
    bool CheckTargetClash();
    bool CheckLocalClash();
    bool MadeByThisRun(const wxString& name) const;
    bool ListFtpFolder(wxString& listing);
    bool CreateInstallFolder(wxString& errorText, wxString& replyText);
    bool CreateWorkFolders(wxString& errorText, wxString& replyText);
    bool CreateLocalFolder(const wxString& path, bool temporary, const char* failureText, wxString& errorText);
    void MakeTmpWritable();
    struct LadderRung {
        const char* logBefore;  // logged before the try
        int connectSeconds;
        int active;             // 1 active, 0 passive, -1 the mode set now
    };
    bool ModeLadder(const LadderRung (&rungs)[4], const std::function<bool()>& attempt, const char* giveUpLog);
    void CreateModeTestFolder();
    bool RemoveTmpFolder();
    bool UploadWithModeLadder(wxString& errorText);
    bool UploadPingScript(wxString& errorText, bool retry, int& result);
    bool UploadLoaderControllerScript(wxString& errorText, wxString& detailText);
    void RecordUtilityFile(const PackageScript& script);
    // Web address discovery (step 84).
    bool FindWebUrl();
    bool ProbeWebBase(const wxString& base);

    bool CheckNames();
    bool CheckPackagePayload();
    void Fail(const wxString& text);
    void Log(const wxString& text) { context_.Log(text); }
    void Step(int code)
    {
        if (sink_)
            sink_->OnCheckStep(code);
    }
    void Result(bool ok)
    {
        if (sink_)
            sink_->OnCheckResult(ok);
    }
    void UpdateCaps(const std::function<void(ServerCaps&)>& change);
    ServerCaps Caps() const { return context_.GetServerCaps(); }
    // A remote path (relative to the FTP folder) as a URL below the FTP folder.
    wxString RemoteUrl(const wxString& path) const { return folderUrl_ + EscapeUrlPath(path); }
    wxString LocalPath(const wxString& path) const { return localFolder_ + path; }
    wxString ScriptPath(const PackageScript& script) const
    {
        return workFolder_ + wxT("/") + BytesToWx(script.fileName);
    }

    CInstallerContext& context_;
    CInstallThread& worker_;
    // May be null, in which case the check runs without reporting; test it before each call.
    ServerCheckSink* sink_;
    const CPackageInfo* package_;
    InstallTarget target_;
    // Its lastReplyCode and lastResult belong to the latest request, and Fail passes both on. Fail
    // must therefore come before any further request, or the sink gets the codes of the wrong one.
    CTransferClient client_;
    bool remote_;
    wxString hostUrl_;       // FTP host URL with the login (requests only)
    wxString folderUrl_;     // FTP folder URL with the login, ending in "/" (requests only)
    wxString localFolder_;   // the local folder, ending in "/"
    wxString packageFolder_;
    wxString workFolder_;
    wxString tmpFolder_;
    wxString modeTestFolder_;
};

FtpCheck::FtpCheck(CInstallerContext& context, CInstallThread& worker)
    : context_(context),
      worker_(worker),
      sink_(worker.GetCheckSink()),
      package_(context.GetPackage()),
      target_(context.MakeTarget()),
      remote_(context.IsRemote())
{
    // A cancel can end a request under way, and that request then looks like a failed one. This is
    // why several steps ask IsCancelled before they treat a failure as the server's.
    client_.SetCancelFlag(worker.CancelFlag());
    hostUrl_ = target_.GetFtpHostUrlWithLogin();
    folderUrl_ = target_.GetFtpFolderUrlWithLogin();
    localFolder_ = target_.localDir;
    // LocalPath joins by plain concatenation, so the folder must end in "/": "/srv/www" becomes
    // "/srv/www/", and "app/tmp" then gives "/srv/www/app/tmp".
    if (!localFolder_.EndsWith(wxT("/")))
        localFolder_ += wxT("/");
    packageFolder_ = context.GetPackageFolderName();
    workFolder_ = context.GetWorkFolderPath(false);
    tmpFolder_ = workFolder_ + wxT("/tmp");
    modeTestFolder_ = context.GetModeTestFolderPath();
}

// Works on a fresh copy of the stored caps and writes the whole copy back, so the fields that
// change leaves alone keep what other steps stored.
void FtpCheck::UpdateCaps(const std::function<void(ServerCaps&)>& change)
{
    ServerCaps caps = context_.GetServerCaps();
    change(caps);
    context_.SetServerCaps(caps);
}

void FtpCheck::Fail(const wxString& text)
{
    // A request ended by the cancel is no failure of the server.
    if (worker_.IsCancelled())
        return;
    if (sink_)
        sink_->OnCheckFailed(static_cast<int>(client_.lastReplyCode), static_cast<int>(client_.lastResult), text);
}

// Every name that a command or path will carry: the folders the user typed and the package's
// script names. A refused name stops the job before anything is sent.
bool FtpCheck::CheckNames()
{
    if (package_ == nullptr) {
        Fail(wxGetTranslation(wxT("The package holds no utility scripts.")));
        return false;
    }
    struct Named {
        wxString name;
        bool component;
        const char* what;
    };
    wxString ftpFolder = target_.ftpFolder;
    std::vector<Named> names;
    // The install folder may be several levels deep and is checked as a relative path, while the
    // other names must be single components. An empty install or package folder is allowed and
    // skipped, as it adds no level to the target's path.
    if (remote_ && !ftpFolder.empty())
        names.push_back({ftpFolder, false, "install folder"});
    if (!packageFolder_.empty())
        names.push_back({packageFolder_, true, "package folder"});
    names.push_back({context_.GetWorkFolderName(), true, "work folder"});
    names.push_back({BytesToWx(package_->pingScript.fileName), true, "ping script"});
    names.push_back({BytesToWx(package_->loaderScript.fileName), true, "loader controller script"});
    for (const Named& named : names) {
        std::string why;
        const std::string bytes = WxToBytes(named.name);
        if (named.component ? IsSafeComponent(bytes, &why) : IsSafeRelativeName(bytes, &why))
            continue;
        Log(wxString(wxT("Refused ")) + named.what + wxT(" name '") + PrintableName(named.name) + wxT("': ") +
            BytesToWx(why) + wxT("\n"));
        Fail(wxString::Format(TranslatedFormat("The name '%s' cannot be used for the %s:\n%s"),
                              PrintableName(named.name), wxGetTranslation(wxString::FromAscii(named.what)),
                              wxGetTranslation(BytesToWx(why))));
        return false;
    }
    return true;
}

// A package that can never install (a refused name, a damaged or cut payload) is told before the
// first folder is made for it; nothing is read when nothing of it will be installed, nor when an
// earlier check of this run found it damaged.
bool FtpCheck::CheckPackagePayload()
{
    if (context_.GetInstallMode() == InstallModeConfigure || context_.GetStepFlags().package_uploaded)
        return true;
    wxString message = context_.GetPayloadDamage();
    if (!message.empty()) {
        Log(wxT("The package archive was found damaged before; it is not read again.\n"));
    } else {
        const CInstallationFile* file = context_.GetInstallationFile();
        message = UnreadablePackageMessage();
        std::string reason = "no installation file";
        if (file && CheckPayload(file->path, file->offsetB, file->lengthB, context_.GetArchiveKind(), message, reason))
            return true;
        Log(BytesToWx("Error reading the package archive: " + reason + "\n"));
        context_.SetPayloadDamage(message);
    }
    if (sink_ && !worker_.IsCancelled())
        sink_->OnPackageDamaged(message);
    return false;
}

bool FtpCheck::Run()
{
    if (!CheckNames() || !CheckPackagePayload())
        return false;
    client_.Open();
    if (remote_) {
        Step(CheckFtpAccount);
        wxString text;
        bool loggedIn = false;
        bool cancelled = false;
        if (!TestFtpAccount(text, loggedIn, cancelled)) {
            wxString message = FtpErrorText(client_.lastResult);
            if (message.empty())
                message = client_.GetErrorText();
            if (loggedIn)
                message = wxT("CAPS:") + text;
            if (!cancelled)
                Fail(message);
            client_.Close();
            return false;
        }
    } else if (!CheckLocalClash()) {
        client_.Close();
        return false;
    }

    Step(CheckFolders);
    wxString errorText, replyText;
    if (!CreateWorkFolders(errorText, replyText)) {
        Log(errorText + wxT("\n"));
        Log(replyText + wxT("\n"));
        Fail(errorText);
        client_.Close();
        return false;
    }
    if (remote_)
        CreateModeTestFolder();

    Step(CheckPingScript);
    int result = 0;
    if (!UploadPingScript(errorText, true, result)) {
        Log(errorText + wxT("\n"));
        Fail(errorText);
        client_.Close();
        return false;
    }

    Step(CheckLoaderScript);
    wxString detailText;
    if (!UploadLoaderControllerScript(errorText, detailText)) {
        Log(detailText + wxT("\n"));
        Fail(errorText);
        client_.Close();
        return false;
    }
    client_.Close();
    if (sink_)
        sink_->OnUtilityFilesUploaded();

    if (!remote_) {
        Result(false);
        return true;
    }
    Step(CheckWebUrl);
    return FindWebUrl();
}

bool FtpCheck::TestFtpAccount(wxString& text, bool& loggedIn, bool& cancelled)
{
    const ServerCheckFlags flags = context_.GetCheckFlags();
    if (!flags[kCheckClashAccepted]) {
        if (client_.FTPChangeDir(hostUrl_, wxT("/"), true) != CURLE_OK) {
            text = client_.GetLastFtpReply();
            return false;
        }
        loggedIn = true;
        context_.SetTargetClash(false);
        if (!CheckTargetClash()) {
            text = wxT("CLASH");
            Log(wxT("Install target clash. Prompting whether to continue.\n"));
            context_.SetTargetClash(true);
            return false;
        }
    } else {
        loggedIn = true;
    }
    if (!worker_.CheckPoint()) {
        cancelled = true;
        return false;
    }

    Step(CheckCreateFolder);
    wxString errorText, replyText;
    CreateInstallFolder(errorText, replyText);
    if (!CreateWorkFolders(errorText, replyText)) {
        UpdateCaps([](ServerCaps& caps) { caps.foldersCreated = false; });
        text = replyText;
        Log(wxT("FTP Test : mkdir FAILED. Curl Error: ") + text + wxT("\n"));
        return false;
    }
    UpdateCaps([](ServerCaps& caps) { caps.foldersCreated = true; });
    if (!worker_.CheckPoint()) {
        cancelled = true;
        return false;
    }

    Step(CheckTestUpload);
    if (!UploadWithModeLadder(text)) {
        if (worker_.IsCancelled()) {
            cancelled = true;
            return false;
        }
        UpdateCaps([](ServerCaps& caps) { caps.uploadWorks = false; });
        Log(wxT("FTP Test : upload file FAILED. CURL error: ") + text + wxT("\n"));
        return false;
    }
    UpdateCaps([](ServerCaps& caps) { caps.uploadWorks = true; });

    Step(CheckOverwrite);
    int result = 0;
    const bool overwritten = UploadPingScript(errorText, true, result);
    if (!overwritten)
        Log(wxT("FTP Test : overwrite FAILED\n"));
    UpdateCaps([overwritten](ServerCaps& caps) { caps.overwriteWorks = overwritten; });
    if (!worker_.CheckPoint()) {
        cancelled = true;
        return false;
    }

    Step(CheckTestDelete);
    const wxString testFile = ScriptPath(package_->pingScript);
    if (client_.FTPDelete(folderUrl_, testFile, true) != CURLE_OK) {
        UpdateCaps([](ServerCaps& caps) { caps.deleteWorks = false; });
        text = client_.GetLastFtpReply();
        Log(wxT("FTP Test : remove file FAILED\n"));
        return false;
    }
    UpdateCaps([](ServerCaps& caps) { caps.deleteWorks = true; });
    context_.RemoveCreatedItem(testFile);
    if (context_.HasTargetClash() && package_->removeHtaccess) {
        Log(wxT("Removing previous .htaccess\n"));
        const wxString htaccess = (packageFolder_.empty() ? wxString() : packageFolder_ + wxT("/")) + wxT(".htaccess");
        if (client_.FTPDelete(folderUrl_, htaccess, true) != CURLE_OK)
            Log(wxT("Unable to remove .htaccess: ") + client_.GetLastFtpReply() + wxT("\n"));
    }

    Step(CheckRemoveTmp);
    if (!RemoveTmpFolder()) {
        UpdateCaps([](ServerCaps& caps) { caps.folderRemoveWorks = false; });
        text = client_.GetLastFtpReply();
        Log(wxT("FTP Test : remove dir FAILED\n"));
        return false;
    }
    UpdateCaps([](ServerCaps& caps) { caps.folderRemoveWorks = true; });
    return true;
}

// One try of a transfer in each of the ladder's modes, until one works. The mode that works stays
// set for the whole process.
bool FtpCheck::ModeLadder(const LadderRung (&rungs)[4], const std::function<bool()>& attempt, const char* giveUpLog)
{
    for (const LadderRung& rung : rungs) {
        if (rung.logBefore)
            Log(wxString::FromAscii(rung.logBefore));
        // The limit stays on the client after the ladder, just as the mode stays set. When the
        // third try of the test upload works, later requests of this check go on in passive mode
        // with a limit of 15 seconds.
        client_.connectTimeLimit = rung.connectSeconds;
        // A negative value leaves the mode as it is, so a ladder can begin with the mode that
        // worked before.
        if (rung.active >= 0)
            SetActiveFtpMode(rung.active == 1);
        if (attempt())
            return true;
        // A cancelled try ends the ladder at once, without the closing log line, since the failure
        // says nothing about the modes.
        if (worker_.IsCancelled())
            return false;
    }
    Log(wxString::FromAscii(giveUpLog));
    return false;
}

// The test upload: passive, active, then both again with a longer connect limit.
bool FtpCheck::UploadWithModeLadder(wxString& errorText)
{
    // If no try connects and each uses up its limit, the ladder waits 5 + 5 + 15 + 15 = 40
    // seconds. The short limits come first so that a simple mode problem is found quickly.
    static const LadderRung rungs[4] = {
        {nullptr, 5, 0},
        {"Unable to connect. Firewall problem? Switching mode\n", 5, 1},
        {"Unable to connect. Increasing timeout, switching mode\n", 15, 0},
        {"Switching mode again, last try.\n", 15, 1},
    };
    int result = 0;
    // The upload's own retry is off, because the ladder does the repeating and each try should
    // test one mode.
    return ModeLadder(rungs, [&] { return UploadPingScript(errorText, false, result); },
                      "Unable to connect in either active or passive mode.\n");
}

bool FtpCheck::CheckTargetClash()
{
    if (client_.FTPChangeDir(folderUrl_, EscapeUrlPath(packageFolder_), true) != CURLE_OK)
        return true;
    wxString listing;
    if (!ListFtpFolder(listing))
        return true;
    for (const wxString& name : ListedNames(listing)) {
        if (MadeByThisRun(name))
            continue;
        if (packageFolder_.empty() || name.IsSameAs(packageFolder_, false))
            return false;
    }
    return true;
}

// A local package folder (the local folder itself without a package folder name) that holds a
// file no record of this target names holds something of the user's: the same question as an
// occupied server, asked before anything is written. A continued installation knows what its
// earlier runs wrote from their stored records.
bool FtpCheck::CheckLocalClash()
{
    // Configuring an earlier installation writes none of the package's files.
    if (context_.GetCheckFlags()[kCheckClashAccepted] || context_.GetInstallMode() == InstallModeConfigure)
        return true;
    context_.SetTargetClash(false);
    RestoreResumeRecords(context_);
    const InstallerLog& log = context_.GetLog();
    const std::string root = WxToBytes(localFolder_);
    auto known = [&](const std::string& rel) {
        return log.HasRecord(kJournalLocal, BytesToWx(root + rel), target_) || MadeByThisRun(BytesToWx(rel));
    };
    const std::string packageRel = packageFolder_.empty() ? std::string() : WxToBytes(packageFolder_) + "/";
    std::string found;
    int error = 0;
    if (!localpath::FindUnknownItem(root, packageRel, known, found, error))
        return true;
    Log(BytesToWx("A file not made by the installer is in the install folder: " + PrintableName(found) + "\n"));
    Log(wxT("Install target clash. Prompting whether to continue.\n"));
    context_.SetTargetClash(true);
    Fail(wxT("CAPS:CLASH"));
    return false;
}

// What an earlier check of this run made there (after a Back and another password) is nobody
// else's installation.
bool FtpCheck::MadeByThisRun(const wxString& name) const
{
    const int type = remote_ ? kJournalRemote : kJournalLocal;
    for (const std::vector<CreatedItem>& items : {context_.GetCreatedFolders(), context_.GetCreatedFiles()})
        for (const CreatedItem& item : items)
            if (item.path == name && InstallerLog::SameJournalTarget(type, item.target, target_))
                return true;
    return false;
}

// The FTP folder's listing, with a ladder like the test upload's (the first try in the mode set now).
bool FtpCheck::ListFtpFolder(wxString& listing)
{
    static const LadderRung rungs[4] = {
        {nullptr, 5, -1},
        {"FTP test listing: Unable to connect. Firewall problem? Switching mode\n", 5, 1},
        {"FTP test listing: Unable to connect. Increasing timeout, switching mode\n", 15, 0},
        {"FTP test listing: Switching mode again, last try.\n", 15, 1},
    };
    return ModeLadder(rungs, [&] { return client_.GetUrlTimed(folderUrl_, listing, 30, true) == CURLE_OK; },
                      "FTP Browser: Unable to connect in either active or passive mode.\n");
}

bool FtpCheck::CreateInstallFolder(wxString& errorText, wxString& replyText)
{
    if (!remote_)
        return true;
    Log(wxT("Creating install directory ") + target_.GetFtpUrl() + wxT("\n"));
    wxString path = target_.ftpFolder;
    if (!path.EndsWith(wxT("/")))
        path += wxT("/");
    // Each level this makes is the installer's: recorded below the login folder, where the MKD
    // was sent, so that the roll-back removes it (the package's own folders lie inside it).
    InstallTarget login = target_;
    login.ftpFolder.clear();
    for (size_t slash = path.find('/'); slash != wxString::npos; slash = path.find('/', slash + 1)) {
        const wxString level = path.substr(0, slash);
        // The login folder itself ("" before the first "/" of an empty folder) needs no MKD.
        if (level.empty())
            continue;
        if (client_.FTPMkDir(hostUrl_, level, true) != CURLE_OK) {
            Log(wxT("Directory creation failed : ") + level + wxT("\n"));
            errorText = client_.GetErrorText();
            replyText = client_.GetLastFtpReply();
            Log(replyText + wxT("\n"));
        } else {
            context_.SetCreatedItem(login, level, false);  // a safe name: CheckNames took the folder
        }
    }
    return true;
}

bool FtpCheck::CreateLocalFolder(const wxString& path, bool temporary, const char* failureText, wxString& errorText)
{
    // Made one level at a time without following a link: a link or a file standing where a
    // folder goes fails, and an existing real folder counts as made.
    std::vector<std::string> made;
    int error = 0;
    if (!localpath::MakeFolders(WxToBytes(localFolder_), WxToBytes(path), made, error)) {
        errorText = wxGetTranslation(wxString::FromAscii(failureText)) + SystemErrorText(error);
        return false;
    }
    // A folder that was there before is not recorded, because recorded items count as made by the
    // installer and a roll-back removes them.
    if (!made.empty())
        context_.SetCreatedItem(path, temporary);
    return true;
}

bool FtpCheck::CreateWorkFolders(wxString& errorText, wxString& replyText)
{
    Log(wxT("Creating package folder at ") + PrintableName(packageFolder_) + wxT("\n"));
    Log(wxT("Creating work folder at ") + PrintableName(workFolder_) + wxT("\n"));
    Log(wxT("Creating tmp folder at ") + PrintableName(tmpFolder_) + wxT("\n"));
    struct Folder {
        wxString path;
        bool temporary;
        const char* localFailure;
    };
    std::vector<Folder> folders;
    // Parents must come before their children, as the tmp folder lies inside the work folder. The
    // package folder is recorded as not temporary, the other two as temporary.
    if (!packageFolder_.empty())
        folders.push_back({packageFolder_, false,
                           "The following error occured while trying to create the package folder:\n"});
    folders.push_back({workFolder_, true, "The following error occured while trying to create a temporary directory:\n"});
    folders.push_back({tmpFolder_, true, "The following error occured while trying to create a temporary directory:\n"});

    for (const Folder& folder : folders) {
        if (!remote_) {
            if (!CreateLocalFolder(folder.path, folder.temporary, folder.localFailure, errorText))
                return false;
            continue;
        }
        // Entering the folder is the test for its existence. One that can be entered is left alone
        // and not recorded as created, so it stays the user's.
        if (client_.FTPChangeDir(folderUrl_, EscapeUrlPath(folder.path), true) == CURLE_OK) {
            Log(wxT("Directory already exists : ") + PrintableName(folder.path) + wxT("\n"));
            continue;
        }
        // A cancel also makes the folder test fail. Without this check that failure would be read
        // as a missing folder, and an MKD would follow.
        if (worker_.IsCancelled())
            return false;
        if (client_.FTPMkDir(folderUrl_, folder.path, true) != CURLE_OK) {
            Log(wxT("Directory creation failed : ") + PrintableName(folder.path) + wxT("\n"));
            errorText = client_.GetErrorText();
            replyText = client_.GetLastFtpReply();
            return false;
        }
        context_.SetCreatedItem(folder.path, folder.temporary);
    }
    if (remote_)
        MakeTmpWritable();
    // Tells RemoveTmpFolder that there is a tmp folder to remove. It is set for a folder that
    // existed before as well as for a new one.
    context_.SetCheckFlag(kCheckTmpFolderPending, true);
    return true;
}

// SITE chmod 777 on the tmp folder. The first time on a server it also finds out whether the
// server wants the path in double quotes.
void FtpCheck::MakeTmpWritable()
{
    ServerCaps caps = Caps();
    if (!caps.chmodQuoteDecided) {
        // Decided also when neither form works: later checks of this server send no chmod.
        if (SetPermissionFindingForm(client_, folderUrl_, tmpFolder_, wxT("777"), true, caps) == CURLE_OK) {
            Log(ChmodFormLogLine(caps));
        } else {
            caps.chmodQuoteDecided = true;
            caps.chmodWorks = false;
            Log(wxT("Unable to set write permission on tmp directory.\n"));
        }
        UpdateCaps([&caps](ServerCaps& stored) { KeepChmodForm(caps, stored); });
    }
    if (caps.chmodWorks) {
        QuoteChmodPath = caps.chmodQuotePath;
        client_.FTPSetPermission(folderUrl_, tmpFolder_, wxT("777"), true);
    }
}

// Only a folder made here is recorded as created, as a temporary one; one that can be entered
// already is used as it is.
void FtpCheck::CreateModeTestFolder()
{
    if (client_.FTPChangeDir(folderUrl_, EscapeUrlPath(modeTestFolder_), true) == CURLE_OK)
        return;
    Log(wxT("Creating modetest directory at: ") + PrintableName(modeTestFolder_) + wxT("\n"));
    if (client_.FTPMkDir(folderUrl_, modeTestFolder_, true) == CURLE_OK)
        context_.SetCreatedItem(modeTestFolder_, true);
    else
        Log(wxT("Test directory creation failed : ") + PrintableName(modeTestFolder_) + wxT("\n"));
}

bool FtpCheck::RemoveTmpFolder()
{
    if (!context_.GetCheckFlag(kCheckTmpFolderPending)) {
        Log(wxT("No need to delete tmp folder\n"));
        return true;
    }
    bool removed = false;
    if (!remote_) {
        Log(wxT("Deleting work folder at ") + PrintableName(LocalPath(tmpFolder_)) + wxT("\n"));
        removed = rmdir(WxToBytes(LocalPath(tmpFolder_)).c_str()) == 0;
    } else {
        Log(wxT("Deleting tmp folder at ") + PrintableName(tmpFolder_) + wxT("\n"));
        removed = client_.FTPRmDir(folderUrl_, tmpFolder_, true) == CURLE_OK;
        if (!removed)
            Log(wxT("Failed!\n"));
    }
    // The mark is cleared only after a real removal, so a failed try leaves the folder marked as
    // still to be removed.
    if (removed)
        context_.SetCheckFlag(kCheckTmpFolderPending, false);
    return removed;
}

// Called after a successful write only, so a script that could not be stored leaves no record.
void FtpCheck::RecordUtilityFile(const PackageScript& script)
{
    context_.AddCreatedItem(ScriptPath(script), true);
}

// Serves both the ladder's test upload and the final one; retry tells whether the client may
// repeat the transfer. result is set only when an FTP upload fails, so callers give it a start
// value.
bool FtpCheck::UploadPingScript(wxString& errorText, bool retry, int& result)
{
    const PackageScript& script = package_->pingScript;
    const std::string text = ScriptText(script);
    const wxString path = ScriptPath(script);
    if (!remote_) {
        int error = 0;
        if (!WriteLocalFile(WxToBytes(LocalPath(path)), text, &error)) {
            errorText = wxT("The following error occured while trying to write a file \nto the installation directory:\n") +
                        SystemErrorText(error);
            return false;
        }
    } else if (client_.PutData(RemoteUrl(path), text.data(), text.size(), retry, true) != CURLE_OK) {
        errorText = client_.GetErrorText();
        result = client_.lastResult;
        return false;
    }
    RecordUtilityFile(script);
    return true;
}

// errorText is meant for the user and detailText for the log. A local failure gives them different
// openings with the same system error, while an FTP failure puts the client's text in both.
bool FtpCheck::UploadLoaderControllerScript(wxString& errorText, wxString& detailText)
{
    const PackageScript& script = package_->loaderScript;
    const wxString path = ScriptPath(script);
    if (!remote_) {
        int error = 0;
        if (!WriteLocalFile(WxToBytes(LocalPath(path)), ScriptText(script), &error)) {
            errorText = wxGetTranslation(wxT("The following error occured while trying to write a file to the "
                                             "installation folder:\n")) +
                        SystemErrorText(error);
            detailText = wxT("Untar upload error:\n") + SystemErrorText(error);
            return false;
        }
    } else if (client_.PutDataWithRetry(RemoteUrl(path), script.fileBytes.data(), script.fileBytes.size(), true) !=
               CURLE_OK) {
        errorText = client_.GetErrorText();
        detailText = errorText;
        return false;
    }
    RecordUtilityFile(script);
    return true;
}

// An HTTP answer of any kind, an error page included, means a web server lives under the base.
// No answer at all (no host, no connection, a time-out, an address that cannot be a URL) means
// none does.
bool FtpCheck::ProbeWebBase(const wxString& base)
{
    const ScriptAnswer answer = AskScript(base + wxT("/KORVANE_INSTALLER_URLTEST"), true, worker_.CancelFlag());
    // A status of 404 is enough, as the requested page need not exist; a status of 0 means that no
    // HTTP answer came.
    return answer.status > 0;
}

// Searches in two stages: first a base at which some web server answers, then the folder below it
// at which the ping script answers. This keeps the number of requests low, because folders are
// tried under one base only.
bool FtpCheck::FindWebUrl()
{
    wxString base;
    bool found = false;
    for (const wxString& candidate : WebBaseCandidates(target_.ftpHost)) {
        // A cancel between two tries ends the search with "not found" but lets the job count as
        // finished, since the scripts are already in place.
        if (!worker_.CheckPoint()) {
            Result(false);
            return true;
        }
        if (ProbeWebBase(candidate)) {
            base = candidate;
            found = true;
            // The first base that answers is final. Later ones are not tried, even when no folder
            // below this one leads to the ping script.
            break;
        }
    }
    if (!found) {
        Result(false);
        return true;
    }
    // The part that is the same for each folder candidate: the work folder and the ping script's
    // name, escaped for use in a URL.
    const wxString tail = context_.GetWorkFolderPath(true) + wxT("/") + EscapeUrlText(BytesToWx(package_->pingScript.fileName));
    for (const wxString& folder : WebFolderCandidates(target_.ftpFolder)) {
        if (!worker_.CheckPoint()) {
            Result(false);
            return true;
        }
        int result = 0, status = 0;
        if (PingScript(base + folder + tail, result, status, false, worker_.CancelFlag())) {
            // The address is stored without the tail, so it stands for the FTP folder and not for
            // the script. It ends in "/", as each folder candidate does.
            context_.SetHttpUrl(base + folder);
            Log(wxT("Web address found: ") + base + folder + wxT("\n"));
            Result(true);
            return true;
        }
    }
    Result(false);
    return false;
}

}  // namespace

wxString GuessWebHost(const wxString& ftpHost)
{
    // The prefix is matched without regard to case and must be followed by something: "FTP.Name"
    // gives "Name", while "ftp." alone stays as it is.
    if (ftpHost.length() > 4 && ftpHost.substr(0, 4).Lower() == wxT("ftp."))
        return ftpHost.substr(4);
    return ftpHost;
}

std::vector<wxString> WebBaseCandidates(const wxString& ftpHost)
{
    const std::string host = WxToBytes(ftpHost);
    unsigned char address[16];
    if (inet_pton(AF_INET, host.c_str(), address) == 1)
        return {wxT("http://") + ftpHost};
    // An IPv6 address must stand in brackets in a URL, or its colons would be read as the start of
    // a port.
    if (inet_pton(AF_INET6, host.c_str(), address) == 1)
        return {wxT("http://[") + ftpHost + wxT("]")};
    const wxString web = GuessWebHost(ftpHost);
    return {wxT("http://") + web, wxT("http://www.") + web, wxT("http://ns.") + web};
}

// The FTP login may start above the web server's root folder, so leading levels are dropped one at
// a time, longest path first. "web/htdocs/app" gives "/web/htdocs/app/", "/htdocs/app/", "/app/"
// and "/".
std::vector<wxString> WebFolderCandidates(const wxString& ftpFolder)
{
    wxString folder = wxT("/") + EscapeUrlPath(ftpFolder);
    if (!folder.EndsWith(wxT("/")))
        folder += wxT("/");
    std::vector<wxString> candidates{folder};
    while (folder != wxT("/")) {
        // Cuts the text before the second "/". There is one as long as the folder is not "/"
        // alone, because it begins and ends with "/"; without the closing "/" added above, find
        // could fail and substr would get a bad start.
        folder = folder.substr(folder.find('/', 1));
        candidates.push_back(folder);
    }
    return candidates;
}

bool CheckFtpAndFindUrl(CInstallerContext& context, CInstallThread& worker)
{
    // Must come before the run, as the steps read and change these caps; whether the chmod trial
    // is still to be made, for example, is decided from them.
    context.PrepareServerCapsForCheck();
    FtpCheck check(context, worker);
    return check.Run();
}
