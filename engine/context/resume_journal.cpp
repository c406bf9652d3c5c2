#include "engine/context/resume_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "engine/jobs/local_paths.h"
#include "package/install_state_store.h"
#include "package/installation_file.h"
#include "package/installer_log.h"
#include "package/package_info.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/sha256.h"
#include "package/text_bytes.h"

namespace {

constexpr off_t kKeyBlock = 1 << 20;  // read size of the payload digest

int JournalTypeOf(const InstallTarget& target) { return target.remote ? kJournalRemote : kJournalLocal; }

// What journal names of the target begin with: nothing remotely (they are relative to the FTP
// folder), the local folder locally.
std::string NameBase(const InstallTarget& target)
{
    return target.remote ? std::string() : localpath::Destination(WxToBytes(target.localDir));
}

// Stored names lie in the package folder ("" when the package has none).
std::string PackagePrefix(const InstallTarget& target)
{
    std::string folder = WxToBytes(target.packageFolder);
    // Trailing slashes shrink to exactly one: "app//" gives "app/", and "/" gives "". The closing
    // slash keeps the folder "app" from also matching "app2/x".
    while (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    return folder.empty() ? std::string() : folder + "/";
}

// Fills out completely or returns false. pread may deliver less than asked, so the loop goes on
// from what has arrived; an interrupted call is repeated, and reaching the end of the file early
// counts as failure. A length of 0 succeeds without reading.
bool ReadAt(int fd, off_t offset, off_t length, std::string& out)
{
    out.resize(static_cast<size_t>(length));
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t got = pread(fd, &out[done], out.size() - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

ResumeRecords StoreOf(CInstallerContext& context, const InstallTarget& target)
{
    const CPackageInfo* package = context.GetPackage();
    return ResumeRecords(package ? ResumePackageKey(*package) : wxString(), target.GetIdentity());
}

// What a run's scaffolding may be: in the package folder, a work folder and what it holds, or a
// file under a served temporary name. Nothing else is ever taken for it.
bool IsScaffoldName(const InstallTarget& target, const std::string& name)
{
    const std::string prefix = PackagePrefix(target);
    return name.compare(0, prefix.size(), prefix) == 0 &&
           (name.compare(prefix.size(), std::strlen(CInstallerContext::kWorkFolderNamePrefix),
                         CInstallerContext::kWorkFolderNamePrefix) == 0 ||
            IsServedTempName(name));
}

// The scaffolding among the context's created items of `target` as stored records (folders end
// with "/").
std::vector<ResumeRecord> ScaffoldRecordsOf(CInstallerContext& context, const InstallTarget& target)
{
    const int journal = JournalTypeOf(target);
    std::vector<ResumeRecord> records;
    std::vector<CreatedItem> items = context.GetCreatedFiles();
    const std::vector<CreatedItem> folders = context.GetCreatedFolders();
    items.insert(items.end(), folders.begin(), folders.end());
    for (const CreatedItem& item : items) {
        ResumeRecord record;
        record.type = target.remote ? kResumeScaffoldRemote : kResumeScaffoldLocal;
        record.kind = item.folder ? kJournalFolder : kJournalFile;
        record.name = WxToBytes(item.path) + (item.folder ? "/" : "");
        if (item.temporary && item.target.remote == target.remote &&
            InstallerLog::SameJournalTarget(journal, item.target, target) && IsSafeRelativeName(record.name) &&
            IsScaffoldName(target, record.name))
            records.push_back(record);
    }
    return records;
}

// Stored scaffolding as created items of `target`, each checked as a journal record is.
std::vector<CreatedItem> ScaffoldItemsOf(InstallerLog& log, const InstallTarget& target,
                                         const std::vector<ResumeRecord>& records)
{
    const int type = target.remote ? kResumeScaffoldRemote : kResumeScaffoldLocal;
    std::vector<CreatedItem> items;
    for (const ResumeRecord& record : records) {
        if (record.type != type)
            continue;
        std::string why;
        if (!IsSafeRelativeName(record.name, &why))
            ;
        else if (!IsScaffoldName(target, record.name))
            why = "not the installer's scaffolding in the package folder";
        if (!why.empty()) {
            log.WriteLine("A remembered item is passed over: " + PrintableName(record.name) + ": " + why + "\n");
            continue;
        }
        const bool folder = record.kind == kJournalFolder;
        std::string path = record.name;
        if (folder)
            path.pop_back();
        items.push_back({target, BytesToWx(path), true, folder});
    }
    return items;
}

// Counts records that are not done as well, unlike ResumeRecordsOf, which drops folders that were
// not made.
bool JournalHolds(const InstallerLog& log, const InstallTarget& target)
{
    bool any = false;
    log.ForEachRecord(JournalTypeOf(target), target, [&any](const JournalRecord&) { any = true; });
    return any;
}

} // namespace

// The store is found by this path, so changing what goes into the key would leave records saved
// earlier out of reach.
wxString ResumePackageKey(const CPackageInfo& package)
{
    StatePackageKey key;
    key.packageId = package.GetPackageId();
    key.packageName = package.GetPackageName();
    return CInstallStateStore::KeyPathFor(key);
}

std::string PayloadKey(const CInstallationFile& file)
{
    if (file.lengthB <= 0)
        return std::string();
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    Sha256 digest;
    const std::string length = std::to_string(static_cast<long long>(file.lengthB)) + "\n";
    digest.Update(length.data(), length.size());
    std::string block;
    bool read = true;
    for (off_t at = 0; read && at < file.lengthB; at += kKeyBlock) {
        read = ReadAt(fd, file.offsetB + at, std::min(kKeyBlock, file.lengthB - at), block);
        digest.Update(block.data(), block.size());
    }
    close(fd);
    return read ? digest.FinishHex() : std::string();
}

// Yields one record per name with the target's base cut off. A folder record that is not done is
// left out before the lookup, so a failed later attempt does not replace an earlier successful
// one.
std::vector<ResumeRecord> ResumeRecordsOf(const InstallerLog& log, const InstallTarget& target)
{
    const int type = JournalTypeOf(target);
    const std::string base = NameBase(target);
    std::vector<ResumeRecord> records;
    std::unordered_map<std::string, size_t> byName;
    log.ForEachRecord(type, target, [&](const JournalRecord& journal) {
        // A folder whose making failed was never ours.
        if (journal.kind == kJournalFolder && !journal.done)
            return;
        std::string name = WxToBytes(journal.name);
        // Names outside the base cannot be made relative and are skipped. The remote base is
        // empty, so every remote name passes.
        if (name.compare(0, base.size(), base) != 0)
            return;
        name.erase(0, base.size());
        ResumeRecord record;
        record.type = type;
        record.kind = journal.kind == kJournalFolder ? kJournalFolder : kJournalFile;
        record.done = journal.done;
        record.size = record.kind == kJournalFolder ? 0 : journal.size;
        record.modified = journal.modified;
        record.name = name;
        // Records come oldest first: the newest of a name tells how its item stands.
        auto found = byName.find(name);
        if (found != byName.end()) {
            // Overwriting in place keeps the order of first appearance: a, b, a gives the newer a,
            // then b.
            records[found->second] = std::move(record);
        } else {
            byName.emplace(name, records.size());
            records.push_back(std::move(record));
        }
    });
    return records;
}

size_t AddResumeRecords(InstallerLog& log, const InstallTarget& target, const std::vector<ResumeRecord>& records)
{
    const int type = JournalTypeOf(target);
    const std::string base = NameBase(target);
    const std::string prefix = PackagePrefix(target);
    if (!target.remote && base.size() <= 1)
        return 0;  // a local target without a folder has no place for names
    std::unordered_set<std::string> present;
    log.ForEachRecord(type, target, [&present](const JournalRecord& journal) { present.insert(WxToBytes(journal.name)); });
    size_t added = 0;
    for (const ResumeRecord& record : records) {
        std::string why;
        if (record.type == kResumeScaffoldRemote || record.type == kResumeScaffoldLocal)
            continue;  // no journal record
        if (record.type != type)
            why = "made for another kind of target";
        else if (!IsSafeRelativeName(record.name, &why))
            ;
        else if (record.name.compare(0, prefix.size(), prefix) != 0)
            why = "not in the package folder";
        if (!why.empty()) {
            log.WriteLine("A remembered item is passed over: " + PrintableName(record.name) + ": " + why + "\n");
            continue;
        }
        const std::string name = base + record.name;
        if (!present.insert(name).second)
            continue;
        const int kind = record.kind == kJournalFolder ? kJournalFolder : kJournalFile;
        const size_t index = log.AddJournalRecord(type, kind, BytesToWx(name), target, record.size);
        if (record.done)
            log.MarkDone(index, record.size, record.modified);
        ++added;
    }
    return added;
}

bool SaveResumeRecords(CInstallerContext& context)
{
    const int mode = context.GetInstallMode();
    if (mode == InstallModeConfigure)
        return true;
    const InstallTarget target = context.MakeTarget();
    ResumeRecords store = StoreOf(context, target);
    const InstallStepFlags flags = context.GetStepFlags();
    if (flags.product_verified && flags.post_install_script)
        return store.Remove();  // installed: there is nothing left to continue
    if (mode == InstallModeContinue)
        RestoreResumeRecords(context);
    std::vector<ResumeRecord> records = ResumeRecordsOf(context.GetLog(), target);
    const std::vector<ResumeRecord> scaffolding = ScaffoldRecordsOf(context, target);
    records.insert(records.end(), scaffolding.begin(), scaffolding.end());
    return store.Save(context.GetPayloadKey(), records, &context.GetLog());
}

size_t RestoreResumeRecords(CInstallerContext& context)
{
    if (context.GetInstallMode() != InstallModeContinue)
        return 0;
    const InstallTarget target = context.MakeTarget();
    std::vector<ResumeRecord> records;
    if (!StoreOf(context, target).Load(context.GetPayloadKey(), records, &context.GetLog()))
        return 0;
    const size_t added = AddResumeRecords(context.GetLog(), target, records);
    if (added > 0)
        context.Log(wxString::Format(wxT("Continuing an earlier installation: %d items it made are known\n"),
                                     static_cast<int>(added)));
    // Once a run: a later call (each save of the records, a roll-back) would add nothing.
    const size_t scaffolding = context.EarlierCreatedItemsAdded()
                                   ? 0
                                   : context.AddEarlierCreatedItems(ScaffoldItemsOf(context.GetLog(), target, records));
    if (scaffolding > 0)
        context.Log(wxString::Format(wxT("Continuing an earlier installation: %d items of its scaffolding are known\n"),
                                     static_cast<int>(scaffolding)));
    return added + scaffolding;
}

void RestoreResumeRecordsForRollback(CInstallerContext& context)
{
    // A remote target needs the flag first, a local one does not. RestoreResumeRecords still does
    // nothing outside continue mode.
    if (!context.IsRemote() || context.GetCheckFlag(kCheckUtilityFilesUploaded))
        RestoreResumeRecords(context);
}

void ForgetRolledBackResumeRecords(CInstallerContext& context)
{
    if (JournalHolds(context.GetLog(), context.MakeTarget()) || context.EarlierCreatedItemsAdded())
        ForgetResumeRecords(context);
}

bool KeepUnfinishedRollbackRecords(CInstallerContext& context) { return SaveResumeRecords(context); }

bool ForgetResumeRecords(CInstallerContext& context)
{
    return StoreOf(context, context.MakeTarget()).Remove();
}
