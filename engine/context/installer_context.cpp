#include "engine/context/installer_context.h"
#include "engine/context/job_step_bodies.h"
#include "engine/context/resume_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/intl.h>

#include "engine/archive/tar_gz_archive.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/item_file.h"
#include "package/localized_files.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "package/url_text.h"
#include "platform/shell_open.h"
#include "transfer/transfer_client.h"

namespace {

const char* const kLogNamePrefix = "KorvaneInstallerLog_";
const char* const kLogNameSuffix = ".txt";
const long long kLogKeepSeconds = 86400;
// How many names a second's log tries before it gives up ("_1" ... "_99" after the first).
const int kLogNameTries = 100;
// The longest the end waits for the desktop's openers (one may run a viewer until it is closed).
const int kOpenersWaitMs = 10000;

std::string FolderWithSlash(const std::string& folder)
{
    // An empty folder turns into "/", the root, and not into the current folder.
    if (folder.empty() || folder.back() != '/')
        return folder + "/";
    return folder;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A name the log itself gives, "KorvaneInstallerLog_<stamp>.txt" or "KorvaneInstallerLog_<stamp>_<n>.txt",
// with its stamp in *stamp. Any other name is not one of ours.
bool IsLogName(const std::string& name, long long* stamp)
{
    // The name is taken apart as prefix, stamp, optional "_" with a number, and suffix.
    // "KorvaneInstallerLog_1700000000_3.txt" leaves the middle "1700000000_3" and gives the stamp
    // 1700000000.
    const size_t prefixLength = std::strlen(kLogNamePrefix);
    const size_t suffixLength = std::strlen(kLogNameSuffix);
    // The length test comes first so that the prefix and suffix cannot overlap and at least one
    // character is left between them; the substr below relies on that.
    if (name.size() <= prefixLength + suffixLength || name.compare(0, prefixLength, kLogNamePrefix) != 0 ||
        name.compare(name.size() - suffixLength, suffixLength, kLogNameSuffix) != 0)
        return false;
    const std::string middle = name.substr(prefixLength, name.size() - prefixLength - suffixLength);
    size_t i = 0;
    long long number = 0;
    for (; i < middle.size() && IsDigit(middle[i]); ++i) {
        // Eighteen digits fit a long long with room to spare, so neither the sum here nor the
        // stamp plus kLogKeepSeconds in PurgeOldLogs can overflow. A nineteenth digit rejects the
        // name.
        if (i >= 18)
            return false;
        number = number * 10 + (middle[i] - '0');
    }
    if (i == 0)
        return false;
    if (i < middle.size()) {
        // After the stamp there may be just "_" and at least one digit, so "1700000000_" and
        // "1700000000x" are both refused. The number after "_" is not held to kLogNameTries.
        if (middle[i] != '_' || i + 1 == middle.size())
            return false;
        for (size_t j = i + 1; j < middle.size(); ++j)
            if (!IsDigit(middle[j]))
                return false;
    }
    *stamp = number;
    return true;
}

bool IsBlankByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string TrimWhiteSpace(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The begin < end test also ends the loop on text that is all blanks; the second loop then has
    // nothing to do and the result is "".
    while (begin < end && IsBlankByte(text[begin]))
        ++begin;
    while (end > begin && IsBlankByte(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool HoldsControlCharacter(const std::string& text)
{
    // The bytes are read as unsigned char because a plain char may be signed, and then every byte
    // from 0x80 up, as in UTF-8 text, would compare as less than 0x20.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A key from the preset file, fit for a log line.
std::string BoundedText(const std::string& text)
{
    // The limit of 40 counts kept bytes, after the control characters were dropped, so a long or
    // binary key cannot flood or break the log line.
    std::string kept;
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7F && kept.size() < 40)
            kept.push_back(static_cast<char>(c));
    return kept;
}

wxString YesNo(bool flag)
{
    return flag ? wxT("yes") : wxT("no");
}

}  // namespace

InstallTarget MakeInstallTarget(const CInstallerContext& context)
{
    return context.MakeTarget();
}

// --- Construction -------------------------------------------------------------------------------

CInstallerContext::CInstallerContext(CPackageInfo* package, CInstallationFile* installationFile,
                                     const char* programPath, const char* installationFilePath,
                                     const wxString& stubMajor, const wxString& stubMinor,
                                     const wxString& presetFilePath)
    : package_(package), installationFile_(installationFile)
{
    programPath_ = BytesToWx(programPath != nullptr ? programPath : "");
    installationFilePath_ = BytesToWx(installationFilePath != nullptr ? installationFilePath : "");
    for (auto& flag : stepFlags_)
        flag = false;
    for (auto& flag : checkFlags_)
        flag = false;
    CreateRelaysAndThreadList();
    // The step bodies built so far; the others report themselves as not available.
    RegisterJobStepBodies(*this);
    log_ = std::make_unique<InstallerLog>();

    localizedFiles_ = std::make_unique<CLocalizedFiles>();
    stepOptions_ = std::make_unique<CStepOptions>();

    NewWorkFolderName();
    ResetServerCaps();
    webUrl_ = wxT("http://");

    if (!presetFilePath.empty())
        ReadPresetFile(presetFilePath);

    // Everything the driver writes derives from its own folder.
    std::string program = WxToBytes(programPath_);
    if (GetBasePath().empty() && !program.empty())
        GetBasePath() = AbsoluteProgramPath(program);
    std::string absoluteProgram = program.empty() ? GetBasePath() : AbsoluteProgramPath(program);
    driverFolder_ = absoluteProgram.empty() ? DriverFolder() : ParentFolder(absoluteProgram);
    if (driverFolder_.empty())
        driverFolder_ = "/";

    // The log lies in the parent of the driver folder, beside the installation executable's
    // unpack folder, so that a later run can purge it.
    std::string logFolder = ParentFolder(driverFolder_);
    logFolder = logFolder.empty() ? std::string("/") : FolderWithSlash(logFolder);
    PurgeOldLogs(BytesToWx(logFolder));
    OpenNewInstallerLog(*log_, logFolder, static_cast<long long>(time(nullptr)));

    LogLines(startupNotes_);
    startupNotes_.clear();

    if (package_ == nullptr || installationFile_ == nullptr)
        return;

    std::string installationPath = WxToBytes(installationFilePath_);
    std::string why;
    bool damaged = false;
    const bool unpacked = UnpackItemFile(package_->itemFilePath, installationPath, installationFile_->offsetA,
                                         installationFile_->lengthA, &why, &damaged);
    if (unpacked) {
        why = FindItemFileDamage(package_->itemFilePath);
        damaged = !why.empty();
    } else if (!damaged) {
        Log(wxT("Unable to unpack the package item file: ") + BytesToWx(PrintableName(why)) + wxT("\n"));
    }
    if (!unpacked || damaged) {
        // A damaged item file would leave an empty package (no folder name, no scripts) that an
        // install would still run on, straight into the chosen folder; so would one that could
        // not be written whole (a full disk, a driver folder that cannot be written, a folder in
        // the way). The installer counts as corrupt, and nothing of it is used.
        packageDamaged_ = true;
        installationFile_->ClearPayloadSection();
        if (damaged)
            Log(wxT("The package item file is damaged: ") + BytesToWx(PrintableName(why)) + wxT("\n"));
        return;
    }

    std::vector<std::string> extractLog;
    TarGzPackageReader localeReader;
    bool extracted = ExtractLocaleFiles(*localizedFiles_, localeReader, installationPath,
                                        installationFile_->offsetC, installationFile_->lengthC,
                                        FolderWithSlash(driverFolder_), &extractLog);
    LogLines(extractLog);
    if (!extracted)
        return;

    if (package_->driverFolder.empty())
        package_->driverFolder = driverFolder_;
    package_->LoadPackageConfig(*localizedFiles_);
    LogLines(package_->loadLog);
    packageLoaded_ = true;
    packageFolderName_ = BytesToWx(package_->GetDefaultFolderName());
    useWebServer_ = NeedsWebServer();
    DetectArchiveKind();

    LogHeader(stubMajor, stubMinor);
}

std::string FindItemFileDamage(const std::string& itemFilePath)
{
    CItemFile file;
    if (!file.Open(itemFilePath))
        return std::string();  // not the installer's fault; the package then loads empty
    return file.FindDamage();
}

std::string CInstallerContext::GetPayloadKey()
{
    std::lock_guard<std::mutex> lock(payloadKeyLock_);
    if (!payloadKeyKnown_ && installationFile_ != nullptr) {
        payloadKey_ = PayloadKey(*installationFile_);
        payloadKeyKnown_ = true;
    }
    return payloadKey_;
}

void CInstallerContext::LogHeader(const wxString& stubMajor, const wxString& stubMinor)
{
    // The package is used without a null test: the constructor calls this after it has returned
    // for a null package and after the package was loaded.
    const CPackageInfo& p = *package_;
    log_->WriteLine(wxT("Package name:\t\t") + BytesToWx(PrintableName(p.GetPackageName())) + wxT("\n"));
    log_->WriteLine(wxT("Wendrel version:\t") + BytesToWx(PrintableName(p.GetToolVersion())) + wxT("\n"));
    // The parts join to "3.0.6 (SSL support disabled)".
    log_->WriteLine(wxString(wxT("Driver version:\t\t")) + wxT("3.0") + wxT(".") + wxT("6") +
                    wxT(" (SSL support disabled)") + wxT("\n"));
    log_->WriteLine(wxT("Stub version:\t\t") + PrintableName(stubMajor) + wxT(".") + PrintableName(stubMinor) + wxT("\n"));
    log_->WriteLine(wxT("Product version:\t") + BytesToWx(PrintableName(p.GetProductVersion())) + wxT("\n"));
    log_->WriteLine(wxT("Arch pack folder name:\t") + BytesToWx(PrintableName(p.GetDefaultFolderName())) + wxT("\n"));
    log_->WriteLine(wxT("Package info:\t\t") +
                    wxString::Format("%i items, %i bytes", static_cast<int>(p.payloadItemCount),
                                     static_cast<int>(p.payloadByteCount)) +
                    wxT("\n"));
    log_->WriteLine(wxT("Encoded files:\t\t") + YesNo(p.hasEncodedFiles) + wxT("\n"));
    log_->WriteLine(wxT("All binary:\t\t") + YesNo(p.allBinary) + wxT("\n"));
    log_->WriteLine(wxT("Upload as archive:\t") + YesNo(p.uploadAsArchive) + wxT("\n"));
    log_->WriteLine(wxT("Enable perms warning:\t") + YesNo(p.permsWarning) + wxT("\n"));
    log_->WriteLine(wxT("Use server perms:\t") + YesNo(p.useServerPerms) + wxT("\n"));
    log_->WriteLine(wxT("ID:\t\t\t") + BytesToWx(p.GetPackageId()) + wxT("\n"));
    Log(wxT("\n\n"));
}

void CInstallerContext::LogLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines) {
        std::string text = line;
        // A line end is added only where it is missing, so messages with and without one take one
        // line each; an empty string becomes a blank line.
        if (text.empty() || text.back() != '\n')
            text += "\n";
        log_->WriteLine(BytesToWx(text));
    }
}

CInstallerContext::~CInstallerContext()
{
    StopAllThreads();
    // The copies handed to the desktop go with the context: a viewer just started gets its file.
    WaitForShellOpeners(kOpenersWaitMs);
    DestroyRelaysAndThreadList();
    localizedFiles_.reset();
    stepOptions_.reset();
    if (log_)
        log_->Close();
}

// --- Start-up steps -----------------------------------------------------------------------------

bool CInstallerContext::ReadPresetFile(const wxString& path)
{
    std::string filePath = WxToBytes(path);
    FILE* file = std::fopen(filePath.c_str(), "r");
    if (file == nullptr)
        return false;
    // fgets stores at most 1023 characters and a terminating null here, so a longer line arrives
    // in several pieces that the loop has to recognise as one line.
    char buffer[1024];
    bool overlong = false;
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        std::string line(buffer);
        bool complete = !line.empty() && line.back() == '\n';
        if (!complete) {
            // A line of exactly 1023 characters still fits; only its line end is left.
            int next = std::fgetc(file);
            if (next == '\n')
                complete = true;
            else if (next != EOF)
                std::ungetc(next, file);
        }
        // A line longer than the buffer is dropped whole: its tail must not pass for a line.
        bool skip = overlong;
        // A line of 1500 characters comes as 1023, which sets overlong and adds the note, and then
        // as the remaining 477, which is skipped because of the former flag and clears it with its
        // line end. A last line without a line end is not overlong, since the file is then at its
        // end.
        overlong = !complete && !std::feof(file);
        if (overlong && !skip)
            startupNotes_.push_back("Preset line longer than 1023 characters ignored.");
        if (skip || overlong)
            continue;
        // The key ends at the first space, and a tab does not separate. "ftp-dir /var/www my shop"
        // gives the value "/var/www my shop"; a line without a space is ignored, while a key
        // followed by a space alone sets an empty value.
        size_t blank = line.find(' ');
        if (line.empty() || blank == std::string::npos)
            continue;
        std::string key = line.substr(0, blank);
        std::string value = TrimWhiteSpace(line.substr(blank + 1));
        // The test runs on the trimmed value, so the line end, including the carriage return of a
        // CR LF file, does not count; a tab or another control character inside the value does.
        if (HoldsControlCharacter(value)) {
            startupNotes_.push_back("Preset value of '" + BoundedText(key) + "' ignored: it holds control characters.");
            continue;
        }
        wxString text = BytesToWx(value);
        // Unknown keys are passed over without a note, and when a key is repeated its last usable
        // line wins.
        if (key == "ftp-host")
            ftpHost_ = text;
        else if (key == "ftp-user")
            ftpUser_ = text;
        else if (key == "ftp-dir")
            ftpFolder_ = text;
        else if (key == "http-url")
            webUrl_ = text;
        else if (key == "local-dir")
            localFolder_ = text;
    }
    ftpPassword_.clear();
    std::fclose(file);
    ::unlink(filePath.c_str());
    // True means that the file could be opened, not that it held a usable line. When it could not
    // be opened, the settings and the FTP password stay as they were.
    return true;
}

bool CInstallerContext::PurgeOldLogs(const wxString& folder)
{
    std::string base = FolderWithSlash(WxToBytes(folder));
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return false;
    const long long now = static_cast<long long>(time(nullptr));
    // New files belong to the effective user, so this is the id to compare with the owner of a
    // log.
    const uid_t self = ::geteuid();
    bool matched = false;
    // Names are collected first and deleted after the scan, because deleting entries while readdir
    // walks the folder can affect what it still returns.
    std::vector<std::string> doomed;
    // The folder may be shared with other users: only this user's own logs, as regular files
    // under the exact names the log takes, are ever removed.
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        long long stamp = 0;
        if (!IsLogName(name, &stamp))
            continue;
        // The entry is examined through the open folder and without following links: a symbolic
        // link named like a log fails the regular-file test, whatever it points to.
        struct stat info;
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != self)
            continue;
        // Set before the age test, so the result tells that a log of this user was found, even
        // when none was old enough to delete.
        matched = true;
        // The comparison is strict: a log stamped 1700000000 is still kept at 1700086400 and is
        // deleted from 1700086401 on.
        if (stamp + kLogKeepSeconds < now)
            doomed.push_back(name);
    }
    // This has to run before closedir, which also closes the descriptor that dirfd returns.
    for (const std::string& name : doomed)
        ::unlinkat(::dirfd(dir), name.c_str(), 0);  // a file that cannot be deleted stays
    ::closedir(dir);
    return matched;
}

bool OpenNewInstallerLog(InstallerLog& log, const std::string& folder, long long stamp)
{
    // The stamp stays the same for all tries and only the counter changes, so for 1700000000 the
    // names run from "..._1700000000.txt" over "..._1700000000_1.txt" to "..._1700000000_99.txt".
    const std::string base = FolderWithSlash(folder) + kLogNamePrefix + std::to_string(stamp);
    for (int n = 0; n < kLogNameTries; ++n) {
        std::string path = base + (n == 0 ? std::string() : "_" + std::to_string(n)) + kLogNameSuffix;
        int error = 0;
        if (log.Create(BytesToWx(path), &error))
            return true;
        // Only a taken name is worth another try; a missing folder or a refused permission would
        // meet the other names as well.
        if (error != EEXIST)
            return false;
    }
    return false;
}

// --- Settings -------------------------------------------------------------------------------------

bool CInstallerContext::SetFtpAccount(const wxString& host, const wxString& folder, const wxString& user,
                                      const wxString& password)
{
    // All four parameters have the same type and the folder comes before the user, so a call with
    // swapped arguments still compiles.
    ftpHost_ = host;
    ftpFolder_ = folder;
    ftpUser_ = user;
    ftpPassword_ = password;
    return true;
}

// A new address does not touch the capability record at once; PrepareServerCapsForProbe notices
// the change through its web key.
void CInstallerContext::SetHttpUrl(const wxString& url) { webUrl_ = url; }

void CInstallerContext::SetHttpLogin(const wxString& user, const wxString& password)
{
    httpUser_ = user;
    httpPassword_ = password;
}

void CInstallerContext::SetFtpPort(int port) { ftpPort_ = port; }
void CInstallerContext::SetLocalDir(const wxString& folder) { localFolder_ = folder; }
wxString CInstallerContext::GetFtpHost() const { return ftpHost_; }
wxString CInstallerContext::GetFtpUser() const { return ftpUser_; }
wxString CInstallerContext::GetFtpPassword() const { return ftpPassword_; }
wxString CInstallerContext::GetFtpDir() const { return ftpFolder_; }
int CInstallerContext::GetFtpPort() const { return ftpPort_; }
wxString CInstallerContext::GetLocalDir() const { return localFolder_; }
wxString CInstallerContext::GetHttpUrl() const { return webUrl_; }
wxString CInstallerContext::GetHttpUser() const { return httpUser_; }
wxString CInstallerContext::GetHttpPassword() const { return httpPassword_; }
wxString CInstallerContext::GetTempFolder() const { return BytesToWx(FolderWithSlash(driverFolder_)); }
wxString CInstallerContext::GetLoaderDomain() const { return loaderDomain_; }
wxString CInstallerContext::GetTransferItemName() const { return transferItemName_; }

void CInstallerContext::SetLoaderTransfer(const wxString& domain, const wxString& itemName)
{
    loaderDomain_ = domain;
    transferItemName_ = itemName;
}

wxString CInstallerContext::GetPackageName() const
{
    return package_ != nullptr ? BytesToWx(package_->GetPackageName()) : wxString();
}

wxString CInstallerContext::GetPackageFolderName() const { return packageFolderName_; }

void CInstallerContext::SetPackageFolderName(const wxString& name)
{
    // ApplyTarget sets the field directly, so a name taken over from a target does not get this
    // log line.
    packageFolderName_ = name;
    Log(wxT("Package Folder Name: ") + PrintableName(name) + wxT("\n"));
}

void CInstallerContext::NewWorkFolderName()
{
    workFolderName_ = wxString::Format("%s%lld", kWorkFolderNamePrefix, static_cast<long long>(time(nullptr)));
}

wxString CInstallerContext::GetWorkFolderName() const { return workFolderName_; }
void CInstallerContext::SetWorkFolderName(const wxString& name) { workFolderName_ = name; }

wxString CInstallerContext::GetWorkFolderPath(bool escape) const
{
    if (workFolderName_.empty())
        return wxString();
    // Only the package folder name is escaped. A name from NewWorkFolderName consists of letters,
    // digits and hyphens; one given to SetWorkFolderName goes in as it is. A package folder "shop"
    // gives "shop/qtz-work-dir-1700000000".
    wxString path = escape ? EscapeUrlText(packageFolderName_) : packageFolderName_;
    if (!path.empty())
        path += wxT("/");
    return path + workFolderName_;
}

wxString CInstallerContext::GetModeTestFolderPath() const
{
    // A work folder name must be set; with an empty one the result would be "/modetestdir",
    // outside the work folder. The constructor sets one, so only SetWorkFolderName can empty it.
    return GetWorkFolderPath(false) + wxT("/modetestdir");
}

bool CInstallerContext::NeedsWebServer() const
{
    if (package_ == nullptr)
        return false;
    return !package_->configPage.empty() || !package_->launchPage.empty() || package_->hasEncodedFiles;
}

void CInstallerContext::ApplyTarget(const InstallTarget& target)
{
    // The target's work folder path and script names are not taken over either: MakeTarget derives
    // them anew from the work folder name and the package. Passwords already in the context stay,
    // so after a switch to another account they must be set separately.
    ftpFolder_ = target.ftpFolder;
    ftpUser_ = target.ftpUser;
    ftpHost_ = target.ftpHost;
    ftpPort_ = target.ftpPort;
    packageFolderName_ = target.packageFolder;
    webUrl_ = target.webAddress;
    localFolder_ = target.localDir;
    remote_ = target.remote;
    useWebServer_ = target.webServerInUse;
}

InstallTarget CInstallerContext::MakeTarget() const
{
    // The snapshot includes the FTP and HTTP passwords, so the items recorded by AddCreatedItem
    // and SetCreatedItem carry them too. Later changes of the settings do not reach a snapshot.
    InstallTarget target;
    target.remote = remote_;
    target.webServerInUse = useWebServer_;
    target.packageFolder = packageFolderName_;
    target.ftpHost = ftpHost_;
    target.ftpUser = ftpUser_;
    target.ftpPassword = ftpPassword_;
    target.ftpFolder = ftpFolder_;
    target.ftpPort = ftpPort_;
    target.webAddress = webUrl_;
    target.httpUser = httpUser_;
    target.httpPassword = httpPassword_;
    target.localDir = localFolder_;
    target.workFolderPath = GetWorkFolderPath(false);
    if (package_ != nullptr) {
        target.pingScriptName = BytesToWx(package_->pingScript.fileName);
        target.configScriptName = BytesToWx(package_->configScript.fileName);
    }
    return target;
}

// --- Capabilities and flags -----------------------------------------------------------------------

void CInstallerContext::ResetServerCaps()
{
    std::lock_guard<std::mutex> hold(capsLock_);
    serverCaps_.Reset();
    // A key starts with "remote:" or "local:" and so never equals "", which means that the next
    // Prepare call treats its target as a new one.
    capsTargetKey_.clear();
    capsWebKey_.clear();
}

void CInstallerContext::SetServerCaps(const ServerCaps& caps)
{
    std::lock_guard<std::mutex> hold(capsLock_);
    // The keys are left alone: the new record counts as that of the target named in the last
    // Prepare call, so that call has to come first.
    serverCaps_ = caps;
}

ServerCaps CInstallerContext::GetServerCaps() const
{
    std::lock_guard<std::mutex> hold(capsLock_);
    return serverCaps_;
}

namespace {

std::string CapsTargetKey(const InstallTarget& target)
{
    // The prefix keeps a local and a remote target apart even when their identity texts agree, and
    // the port makes the same host on 21 and on 2121 two targets.
    return (target.remote ? "remote:" + std::to_string(target.ftpPort) + ":" : std::string("local:")) +
           target.GetIdentityText();
}

}  // namespace

void CInstallerContext::PrepareServerCapsForCheck()
{
    // The key is made before the lock is taken, which keeps the locked part short. The record is
    // then reset directly, because ResetServerCaps would lock the same non-recursive mutex again.
    const std::string key = CapsTargetKey(MakeTarget());
    std::lock_guard<std::mutex> hold(capsLock_);
    if (key == capsTargetKey_)
        return;
    serverCaps_.Reset();
    capsTargetKey_ = key;
    // With the web key emptied, the next PrepareServerCapsForProbe cannot take its early return
    // and discards old probe answers, even when the web address is unchanged.
    capsWebKey_.clear();
    SetServerFileMode(wxString());
    SetServerFolderMode(wxString());
}

void CInstallerContext::PrepareServerCapsForProbe()
{
    const InstallTarget target = MakeTarget();
    const std::string key = CapsTargetKey(target);
    // The web key contains the target key, so a change of either part makes it differ.
    const std::string webKey = key + "\n" + WxToBytes(target.webAddress);
    std::lock_guard<std::mutex> hold(capsLock_);
    if (webKey == capsWebKey_)
        return;
    // Directly after a check of the same target the keys agree and only the probe answers go; the
    // same happens when just the web address has changed. If the port went from 21 to 2121 since
    // the check, the whole record is reset.
    if (key != capsTargetKey_) {
        serverCaps_.Reset();
        capsTargetKey_ = key;
    } else {
        serverCaps_.ForgetProbeAnswers();
    }
    capsWebKey_ = webKey;
    SetServerFileMode(wxString());
    SetServerFolderMode(wxString());
}

InstallStepFlags CInstallerContext::GetStepFlags()
{
    // The positions 0 to 4 are shared with SetStepFlags and with the single setters in the class,
    // so they must change together. Each flag is read atomically but the five are not read as one
    // unit, so a worker may change one during the copy.
    InstallStepFlags flags;
    flags.package_uploaded = stepFlags_[0];
    flags.unused = stepFlags_[1];
    flags.product_verified = stepFlags_[2];
    flags.post_install_script = stepFlags_[3];
    flags.product_configured = stepFlags_[4];
    return flags;
}

void CInstallerContext::SetStepFlags(const InstallStepFlags& flags)
{
    // All five flags are overwritten. Reading a copy, changing one field and writing it back can
    // undo what a worker set in between; the single setters avoid that.
    stepFlags_[0] = flags.package_uploaded;
    stepFlags_[1] = flags.unused;
    stepFlags_[2] = flags.product_verified;
    stepFlags_[3] = flags.post_install_script;
    stepFlags_[4] = flags.product_configured;
}

void CInstallerContext::ClearStepFlags()
{
    for (auto& flag : stepFlags_)
        flag = false;
}

ServerCheckFlags CInstallerContext::GetCheckFlags() const
{
    ServerCheckFlags flags;
    for (int i = 0; i < kServerCheckFlagCount; ++i)
        flags[i] = checkFlags_[i];
    return flags;
}

bool CInstallerContext::GetCheckFlag(int index) const
{
    // An index outside the six flags reads as false, and SetCheckFlag ignores it, so neither
    // reaches past the array.
    return index >= 0 && index < kServerCheckFlagCount && checkFlags_[index];
}

void CInstallerContext::SetCheckFlag(int index, bool value)
{
    if (index >= 0 && index < kServerCheckFlagCount)
        checkFlags_[index] = value;
}

void CInstallerContext::ClearCheckFlags()
{
    for (auto& flag : checkFlags_)
        flag = false;
}

// --- Payload archive ------------------------------------------------------------------------------

void CInstallerContext::DetectArchiveKind()
{
    if (installationFile_ == nullptr || installationFile_->lengthB < 2)
        return;
    std::string path = WxToBytes(installationFilePath_);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return;
    unsigned char bytes[2] = {0, 0};
    size_t got = 0;
    // fseeko takes an off_t, which can address payloads beyond 2 GB where that type has 64 bits. A
    // failed seek leaves got at 0, and the kind then stays unchanged.
    if (fseeko(file, installationFile_->offsetB, SEEK_SET) == 0)
        got = std::fread(bytes, 1, 2, file);
    std::fclose(file);
    if (got < 2)
        return;
    // Two bytes tell the kind and nothing about whether the archive is complete; damage further in
    // shows only when it is read.
    if (bytes[0] == 0x1F && bytes[1] == 0x8B)
        archiveKind_ = 1;
    else if (bytes[0] == 'P' && bytes[1] == 'K')
        archiveKind_ = 2;
    else
        archiveKind_ = 0;
}

bool CInstallerContext::RequireReadablePayload(int errorCode)
{
    if (HasReadablePayload())
        return true;
    // The log gets a fixed English text with the cause, while the user is shown the translated
    // message.
    Log(wxT("Unable to read the package archive: the payload is neither a zip nor a tar.gz archive.\n"));
    ReportError(errorCode, UnreadablePackageMessage(), false, false, -1);
    return false;
}

void CInstallerContext::SetPayloadDamage(const wxString& message)
{
    std::lock_guard<std::mutex> lock(payloadDamageLock_);
    payloadDamage_ = message.Clone();
}

wxString CInstallerContext::GetPayloadDamage() const
{
    std::lock_guard<std::mutex> lock(payloadDamageLock_);
    return payloadDamage_.Clone();
}

int CInstallerContext::GetInstallMode() const
{
    StepOptionHandler* handler = stepOptions_->Find(1);
    // 0 is also the answer when no handler is registered, so a caller cannot tell that case from a
    // handler that returns 0.
    return handler != nullptr ? handler->GetIntOption(1) : 0;
}

// --- Created items ----------------------------------------------------------------------------------

namespace {

// The same item: the same path on the same target (a path is relative to its target's folder, so
// the same path under another folder or on another server is another item).
bool SameCreatedItem(const CreatedItem& listed, const CreatedItem& item)
{
    // The remote flags are compared first, so that both targets are of one kind and the journal
    // kind chosen from item fits listed as well.
    return listed.path == item.path && listed.target.remote == item.target.remote &&
           InstallerLog::SameJournalTarget(item.target.remote ? kJournalRemote : kJournalLocal, listed.target,
                                           item.target);
}

} // namespace

bool CInstallerContext::AddCreatedItem(const wxString& path, bool temporary)
{
    CreatedItem item{MakeTarget(), path, temporary, false};
    std::lock_guard<std::mutex> hold(itemsLock_);
    // A second add keeps the first record with its temporary flag, unlike SetCreatedItem, which
    // lets the new record win.
    for (const CreatedItem& listed : createdFiles_)
        if (SameCreatedItem(listed, item))
            return false;
    createdFiles_.push_back(item);
    return true;
}

void CInstallerContext::SetCreatedItem(const wxString& path, bool temporary)
{
    SetCreatedItem(MakeTarget(), path, temporary);
}

void CInstallerContext::SetCreatedItem(const InstallTarget& target, const wxString& path, bool temporary)
{
    CreatedItem item{target, path, temporary, true};
    std::lock_guard<std::mutex> hold(itemsLock_);
    for (CreatedItem& listed : createdFolders_) {
        if (SameCreatedItem(listed, item)) {
            listed = item;
            return;
        }
    }
    createdFolders_.push_back(item);
}

bool CInstallerContext::RemoveCreatedItem(const wxString& path)
{
    // The two flags are placeholders, since SameCreatedItem compares just path and target. The
    // search covers the files list; folders leave their list through SetCreatedFolders or
    // ClearCreatedItems.
    const CreatedItem item{MakeTarget(), path, false, false};
    std::lock_guard<std::mutex> hold(itemsLock_);
    for (auto it = createdFiles_.begin(); it != createdFiles_.end(); ++it) {
        if (SameCreatedItem(*it, item)) {
            createdFiles_.erase(it);
            return true;
        }
    }
    return false;
}

size_t CInstallerContext::AddEarlierCreatedItems(const std::vector<CreatedItem>& items)
{
    const TargetIdentity target = MakeTarget().GetIdentity();
    std::lock_guard<std::mutex> hold(itemsLock_);
    if (std::find(earlierItemsAdded_.begin(), earlierItemsAdded_.end(), target) != earlierItemsAdded_.end())
        return 0;
    earlierItemsAdded_.push_back(target);
    std::vector<CreatedItem> files, folders;
    for (const CreatedItem& item : items) {
        const std::vector<CreatedItem>& listed = item.folder ? createdFolders_ : createdFiles_;
        if (std::none_of(listed.begin(), listed.end(),
                         [&item](const CreatedItem& other) { return SameCreatedItem(other, item); }))
            (item.folder ? folders : files).push_back(item);
    }
    createdFiles_.insert(createdFiles_.begin(), files.begin(), files.end());
    createdFolders_.insert(createdFolders_.begin(), folders.begin(), folders.end());
    return files.size() + folders.size();
}

bool CInstallerContext::EarlierCreatedItemsAdded() const
{
    const TargetIdentity target = MakeTarget().GetIdentity();
    std::lock_guard<std::mutex> hold(itemsLock_);
    return std::find(earlierItemsAdded_.begin(), earlierItemsAdded_.end(), target) != earlierItemsAdded_.end();
}

std::vector<CreatedItem> CInstallerContext::GetCreatedFiles() const
{
    // The list is copied under the lock, so a caller can walk it while workers go on adding items.
    std::lock_guard<std::mutex> hold(itemsLock_);
    return createdFiles_;
}

std::vector<CreatedItem> CInstallerContext::GetCreatedFolders() const
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    return createdFolders_;
}

void CInstallerContext::SetCreatedFiles(const std::vector<CreatedItem>& files)
{
    // Items added between the caller's GetCreatedFiles and this call are lost, because the whole
    // list is replaced; the lock covers each call, not the pair. The same holds for the folders.
    std::lock_guard<std::mutex> hold(itemsLock_);
    createdFiles_ = files;
}

void CInstallerContext::SetCreatedFolders(const std::vector<CreatedItem>& folders)
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    createdFolders_ = folders;
}

void CInstallerContext::ClearCreatedItems()
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    createdFiles_.clear();
    createdFolders_.clear();
}

void CInstallerContext::AddServerLeftover(const wxString& name)
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    serverLeftovers_.push_back(name);
}

std::vector<wxString> CInstallerContext::GetServerLeftovers() const
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    return serverLeftovers_;
}

void CInstallerContext::ClearServerLeftovers()
{
    std::lock_guard<std::mutex> hold(itemsLock_);
    serverLeftovers_.clear();
}

// --- Log ------------------------------------------------------------------------------------------------

void CInstallerContext::Log(const wxString& text)
{
    log_->WriteLine(text);
}

wxString CInstallerContext::GetLogPath() const
{
    return log_->GetPath();
}

// --- Report faces ---------------------------------------------------------------------------------------

void CInstallerContext::OnExtractStart()
{
    // The pointer is loaded once into a local, so the test and the call use the same sink even if
    // another thread registers a different one in between. The sink itself must outlive calls
    // already under way. The other report methods follow the same pattern.
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnStep(2);
}

bool CInstallerContext::OnExtractProgress(long long fileDone, long long overallDone, long long fileTotal,
                                          long long overallTotal, const wxString& itemName, int fileNo, int fileCount)
{
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnProgress(2, fileDone, overallDone, fileTotal, overallTotal, overallDone, itemName,
                                  fileNo, fileCount);
    return true;
}

void CInstallerContext::OnExtractDone()
{
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnFinished(2, wxString());
}

void CInstallerContext::OnDeleteStep(int code)
{
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnStep(code);
}

void CInstallerContext::OnDeleteProgress(int code, int done, int total, const wxString& itemName, int fileNo,
                                         int fileCount)
{
    // Deletion has no progress within a single item, so both per-file figures are 0. Three of ten
    // items done arrives as 0, 3, 0, 10, 3.
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnProgress(code, 0, done, 0, total, done, itemName, fileNo, fileCount);
}

void CInstallerContext::OnChmodStep(int code)
{
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnStep(code);
}

void CInstallerContext::OnChmodProgress(int code, const wxString& itemName, int done, int total)
{
    // Done and total serve twice, as the overall progress and as the item number and count.
    if (InstallProgressSink* sink = progressSink_.load())
        sink->OnProgress(code, 0, done, 0, total, done, itemName, done, total);
}

// --- Worker view ----------------------------------------------------------------------------------------

wxString CInstallerContext::GetUrlTestFolder()
{
    // With an empty package folder name, GetWorkFolderPath adds no prefix, so the test then runs
    // in the work folder directly under the target's folder.
    return packageFolderName_.empty() ? GetWorkFolderPath(false) : packageFolderName_;
}

wxString CInstallerContext::GetWebHost()
{
    // The host is taken from a fresh snapshot, so it follows the current web address and not the
    // one a running job was started with.
    return MakeTarget().GetWebHost();
}

bool CInstallerContext::RunsScriptAfterSave()
{
    return package_ != nullptr && package_->postInstallAfterConfig;
}
