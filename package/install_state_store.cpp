/*
 * Remembers install targets as registry groups below one key path per package. Save takes the
 * target and FTP mode from the host and writes them to the group named by the target's identity;
 * Restore reads a group and pushes its values into the host. ReadTarget, ReadStepFlags and
 * SaveTarget also set the current group, which ReadProductVersion depends on, so one of them has
 * to run before it.
 */
#include "package/install_state_store.h"

#include <wx/config.h>

#include "package/package_info.h"
#include "package/resume_records.h"
#include "package/text_bytes.h"
#include "platform/registry_store.h"

namespace {

const char kVendorKey[] = "Korvane\\Package Wendrel";

const char kWendrelVersion[] = "wendrel_version";
const char kProductVersion[] = "product_version";
const char kPassiveMode[] = "FTP passive mode";

// Ties a place in StepFlagArray to its stored value name. Reading and writing loop over the same
// table, so position 1, which has no row, is skipped by both, and a renamed key no longer finds
// flags saved earlier.
struct StepKey {
    size_t position;
    const char* key;
};
const StepKey kStepKeys[] = {
    {0, "step: package_uploaded"},
    {2, "step: product_verified"},
    {3, "step: post_install_script"},
    {4, "step: product_configured"},
};

StatePackageKey KeyOf(const CPackageInfo& package)
{
    StatePackageKey key;
    key.packageId = package.GetPackageId();
    key.packageName = package.GetPackageName();
    key.toolVersion = package.GetToolVersion();
    key.productVersion = package.GetProductVersion();
    return key;
}

} // namespace

CInstallStateStore::CInstallStateStore(InstallStateHost& host, const CPackageInfo& package)
    : CInstallStateStore(KeyOf(package), &host)
{
}

CInstallStateStore::CInstallStateStore(const StatePackageKey& package, InstallStateHost* host)
    : host_(host), package_(package), keyPath_(KeyPathFor(package))
{
    // Without a host the flags keep their initial false.
    if (host_)
        flagsAtStart_ = host_->GetStepFlagArray();
}

CInstallStateStore::~CInstallStateStore() = default;

wxString CInstallStateStore::KeyPathFor(const StatePackageKey& package)
{
    return wxString(kVendorKey) + "\\" + BytesToWx(package.packageId) + "\\" +
           BytesToWx(package.packageName);
}

bool CInstallStateStore::HasSavedTargets() const
{
    return RegistryStore(keyPath_).HasGroups();
}

bool CInstallStateStore::ListTargets(std::vector<wxString>& names) const
{
    return RegistryStore(keyPath_).ListGroups(names);
}

bool CInstallStateStore::ListTargets(wxArrayString& names) const
{
    std::vector<wxString> found;
    if (!ListTargets(found))
        return false;
    for (const wxString& name : found)
        names.Add(name);
    return true;
}

bool CInstallStateStore::ReadTarget(const wxString& group, InstallTarget& target)
{
    // Moves even when the group turns out to be missing; ReadProductVersion then gives an empty
    // text.
    currentGroup_ = group;
    bool loaded = true;
    bool found = RegistryStore(keyPath_).ReadGroup(
        group, [&](const wxConfigBase& config) { loaded = target.Load(config); });
    return found && loaded;
}

wxString CInstallStateStore::ReadProductVersion() const
{
    wxString version;
    RegistryStore(keyPath_).ReadGroup(currentGroup_, [&](const wxConfigBase& config) {
        version = config.Read(kProductVersion, wxString());
    });
    return version;
}

bool CInstallStateStore::ReadStepFlags(const wxString& group, StepFlagArray& flags)
{
    currentGroup_ = group;
    // Starts from the caller's flags so that position 1 comes through the final assignment
    // unchanged.
    StepFlagArray read = flags;
    bool found = RegistryStore(keyPath_).ReadGroup(group, [&](const wxConfigBase& config) {
        for (const StepKey& step : kStepKeys) {
            bool value = false;
            config.Read(step.key, &value, false);
            read[step.position] = value;
        }
    });
    if (!found) {
        for (const StepKey& step : kStepKeys)  // as read from an empty group
            flags[step.position] = false;
        return false;
    }
    flags = read;
    return true;
}

bool CInstallStateStore::ReadPassiveMode(const wxString& group) const
{
    // Stays true when the group cannot be read, the same answer as for a missing value.
    bool passive = true;
    RegistryStore(keyPath_).ReadGroup(group, [&](const wxConfigBase& config) {
        config.Read(kPassiveMode, &passive, true);
    });
    return passive;
}

bool CInstallStateStore::Restore(const wxString& group)
{
    if (!host_)
        return false;
    InstallTarget target;
    // The host is touched only after this succeeds, so an unknown group leaves its settings as
    // they were.
    if (!ReadTarget(group, target))
        return false;
    host_->ApplyTarget(target);
    // Starts all false because ReadStepFlags leaves position 1 alone, and the host is to receive
    // false there.
    StepFlagArray flags{};
    ReadStepFlags(group, flags);
    host_->SetStepFlagArray(flags);
    // The store keeps the passive mode but the host takes the active one, hence the negation; a
    // missing value switches active FTP off.
    host_->SetActiveFtp(!ReadPassiveMode(group));
    return true;
}

bool CInstallStateStore::Save()
{
    if (!host_)
        return false;
    // Passes the flags copied at construction, so steps the host marks afterwards are not written
    // by this call.
    const bool saved = SaveTarget(host_->MakeInstallTarget(), flagsAtStart_, !host_->UsesActiveFtp());
    if (saved)
        host_->TargetSaved();
    return saved;
}

bool CInstallStateStore::SaveTarget(const InstallTarget& target, const StepFlagArray& flags,
                                    bool passiveFtp)
{
    // Saving the same place again overwrites its group, while a changed folder gives a new
    // identity and leaves the old group standing.
    TargetIdentity identity = target.GetIdentity();
    currentGroup_ = identity;
    return RegistryStore(keyPath_).WriteGroup(identity, [&](wxConfigBase& config) {
        config.Write(kWendrelVersion, BytesToWx(package_.toolVersion));
        config.Write(kProductVersion, BytesToWx(package_.productVersion));
        config.Write(kPassiveMode, passiveFtp);
        for (const StepKey& step : kStepKeys)
            config.Write(step.key, flags[step.position]);
        return target.Save(config);
    });
}

bool CInstallStateStore::DeleteTarget(const wxString& group)
{
    // Runs whatever DeleteGroup returns, so the resume records are removed even when the result is
    // false.
    ResumeRecords(keyPath_, group).Remove();
    return RegistryStore(keyPath_).DeleteGroup(group);
}
