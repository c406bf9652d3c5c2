#include "engine/jobs/target_cleanup.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <wx/intl.h>

#include "engine/context/installer_context.h"
#include "engine/jobs/config_script_request.h"
#include "engine/jobs/local_paths.h"
#include "package/install_target.h"
#include "package/installer_log.h"
#include "package/safe_name.h"
#include "package/served_temp_name.h"
#include "package/text_bytes.h"
#include "transfer/transfer_client.h"

namespace {


// After a failed DELE or RMD: true when the server says the item is not there at all (a file:
// MDTM answers 550; a folder: it cannot be entered, 550). Any other answer, a lost connection
// included, counts as still there.
bool GoneFromServer(CTransferClient& client, const wxString& url, const wxString& path, bool folder)
{
    const CURLcode result = folder ? client.FTPChangeDir(url, EscapeUrlPath(path), true)
                                   : client.FTPQuote(url, {wxT("MDTM ") + path}, true);
    return result != CURLE_OK && client.lastReplyCode == 550;
}

bool RemoveRemote(CInstallerContext& context, CTransferClient& client, const CreatedItem& item)
{
    // The path goes into FTP commands, so it is checked before any of them is built; a refused
    // item returns false and therefore stays in its list.
    if (!IsSafeRelativeName(WxToBytes(item.path))) {
        context.Log(wxT("Refused to delete an unsafe path\n"));
        return false;
    }
    const wxString url = item.target.GetFtpFolderUrlWithLogin();
    const CURLcode result = item.folder ? client.FTPRmDir(url, item.path, true) : client.FTPDelete(url, item.path, true);
    if (result == CURLE_OK)
        return true;
    // Kept now because GoneFromServer sends its own request on the same client and replaces
    // lastReplyCode; the log line below needs the reply to the delete itself.
    const long reply = client.lastReplyCode;
    if (GoneFromServer(client, url, item.path, item.folder)) {
        context.Log(wxT("Already gone : ") + item.path + wxT("\n"));
        return true;
    }
    context.Log(wxString::Format(wxT("Error deleting %s, FTP response %i\n"), item.path, static_cast<int>(reply)));
    return false;
}

// A roll-back names a user's file kept aside (served_temp_name.h) back over what replaced it.
bool NameBackRemote(CInstallerContext& context, CTransferClient& client, const CreatedItem& item,
                    const wxString& original)
{
    const wxString url = item.target.GetFtpFolderUrlWithLogin();
    if (!IsSafeRelativeName(WxToBytes(original))) {
        context.Log(wxT("Refused to rename an unsafe path\n"));
        return false;
    }
    if (client.FTPRenameOver(url, item.path, original, true) == CURLE_OK)
        return true;
    if (GoneFromServer(client, url, item.path, false)) {
        context.Log(wxT("Already gone : ") + item.path + wxT("\n"));
        return true;
    }
    context.Log(wxString::Format(wxT("Error renaming %s back, FTP response %i\n"), item.path,
                                 static_cast<int>(client.lastReplyCode)));
    return false;
}

bool RemoveLocal(CInstallerContext& context, const CreatedItem& item, bool nameBack)
{
    int error = 0;
    const std::string destination = localpath::Destination(WxToBytes(item.target.localDir));
    const std::string rel = WxToBytes(item.path);
    const localpath::Removal removal = nameBack ? localpath::RemoveOrNameBack(destination, rel, item.folder, error)
                                                : localpath::Remove(destination, rel, item.folder, error);
    if (removal == localpath::Removal::Failed) {
        context.Log(wxT("Error deleting ") + item.path + wxT(": ") + BytesToWx(std::strerror(error)) + wxT("\n"));
        return false;
    }
    return true;
}

using ItemFilter = std::function<bool(const CreatedItem&)>;

// One list, newest item first; what could not be removed stays in `items`. Only the items `of`
// picks are touched (every one when it is empty).
bool DeleteList(CInstallerContext& context, CTransferClient& client, std::vector<CreatedItem>& items, bool all,
                const ItemFilter& of = ItemFilter())
{
    bool ok = true;
    const bool remote = context.IsRemote();
    const bool ranToItsEnd = context.GetStepFlags().RanToItsEnd();
    for (size_t i = items.size(); i-- > 0;) {
        const CreatedItem item = items[i];
        if ((!item.temporary && !all) || (of && !of(item)))
            continue;
        // A user's file kept aside stays until the install has run to its end (then the tidy
        // removes it); a roll-back names it back.
        std::string original;
        const bool kept = !item.folder && KeptOriginalName(WxToBytes(item.path), original);
        if (kept && !all && !ranToItsEnd)
            continue;
        context.Log((kept && all ? wxT("Naming back : ") : wxT("Deleting : ")) + item.path + wxT("\n"));
        const bool done = remote ? (kept && all ? NameBackRemote(context, client, item, BytesToWx(original))
                                                : RemoveRemote(context, client, item))
                                 : RemoveLocal(context, item, all);
        if (done)
            items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ok = false;
    }
    return ok;
}

}  // namespace

bool DeleteServerLeftovers(CInstallerContext& context)
{
    const std::vector<wxString> names = context.GetServerLeftovers();
    if (names.empty())
        return true;
    wxString paths;
    for (const wxString& name : names)
        paths += (paths.empty() ? wxString() : wxString(wxT(":"))) + name;
    const ScriptReply reply = RequestConfigCommand(context.MakeTarget(), wxT("delete-files"), {{wxT("paths"), paths}});
    context.Log(wxT("Deleting server leftovers ") + paths + wxT(": ") +
                (reply.Ok() ? reply.text : reply.errorText) + wxT("\n"));
    return reply.Ok();
}

bool EmptyServerLoaderFolder(CInstallerContext& context)
{
    const ScriptReply reply = RequestConfigCommand(context.MakeTarget(), wxT("empty-loaders-dir"));
    context.Log(wxT("Deleting old loaders... response:") + (reply.Ok() ? reply.text : reply.errorText) + wxT("\n"));
    return reply.Ok();
}

bool DeleteCreatedItems(CInstallerContext& context, CTransferClient& client, bool all)
{
    context.Log(wxT("Deleting FTP Created Files\n"));
    std::vector<CreatedItem> files = context.GetCreatedFiles();
    bool ok = DeleteList(context, client, files, all);
    context.SetCreatedFiles(files);
    std::vector<CreatedItem> folders = context.GetCreatedFolders();
    // The call stands before "&& ok" so that the folders are tried even when a file could not be
    // removed. Files go first because RMD normally refuses a folder that still has content.
    ok = DeleteList(context, client, folders, all) && ok;
    context.SetCreatedFolders(folders);
    return ok;
}

bool SettleEarlierPlaces(CInstallerContext& context, CTransferClient& client, int journalType,
                         const std::vector<InstallTarget>& places, bool remove)
{
    const ItemFilter atPlace = [&](const CreatedItem& item) {
        return std::any_of(places.begin(), places.end(), [&](const InstallTarget& place) {
            return InstallerLog::SameJournalTarget(journalType, item.target, place);
        });
    };
    std::vector<CreatedItem> files = context.GetCreatedFiles();
    std::vector<CreatedItem> folders = context.GetCreatedFolders();
    bool ok = true;
    if (remove) {
        context.Log(wxT("Deleting the items created with previous settings\n"));
        ok = DeleteList(context, client, files, true, atPlace);
        ok = DeleteList(context, client, folders, true, atPlace) && ok;
    } else {
        // A roll-back of this run must not take what the user chose to keep there.
        const auto lasting = [&](const CreatedItem& item) { return !item.temporary && atPlace(item); };
        files.erase(std::remove_if(files.begin(), files.end(), lasting), files.end());
        folders.erase(std::remove_if(folders.begin(), folders.end(), lasting), folders.end());
    }
    context.SetCreatedFiles(files);
    context.SetCreatedFolders(folders);
    return ok;
}

bool DeleteKeptFiles(CInstallerContext& context, CTransferClient& client)
{
    InstallerLog& log = context.GetLog();
    const bool remote = context.IsRemote();
    const int type = remote ? kJournalRemote : kJournalLocal;
    const InstallTarget target = context.MakeTarget();
    std::vector<size_t> gone;
    bool ok = true;
    for (size_t i = 0; i < log.JournalSize(); ++i) {
        const JournalRecord record = log.GetJournalRecord(i);
        const std::string name = WxToBytes(record.name);
        if (record.type != type || record.kind != kJournalFile || !IsServedTempName(name) ||
            !InstallerLog::SameJournalTarget(type, *record.target, target))
            continue;
        std::string original;
        // A kept record not done names no file (the rename never happened), nor does a
        // temporary one that is done (it went into place).
        const bool stands = KeptOriginalName(name, original) ? record.done : !record.done;
        bool removed = !stands;
        if (stands && remote) {
            removed = RemoveRemote(context, client, CreatedItem{*record.target, record.name, true, false});
        } else if (stands) {
            const std::string destination = localpath::Destination(WxToBytes(record.target->localDir));
            int error = EINVAL;
            removed = name.compare(0, destination.size(), destination) == 0 &&
                      localpath::Remove(destination, name.substr(destination.size()), false, error) !=
                          localpath::Removal::Failed;
        }
        if (removed)
            gone.push_back(i);
        else
            ok = false;
    }
    log.RemoveRecords(gone);
    return ok;
}
