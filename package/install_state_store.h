#pragma once
// Remembers, per package and per install target, where the package was installed and how far
// the installation got, so that a later run can list, continue, configure or forget it.
// Each remembered target is one group named by its TargetIdentity, below the key
// "Korvane\Package Wendrel\<package id>\<package name>" of the registry stand-in
// (platform/registry_store.h). Reads fall back to the machine-wide file; writes go to the
// user's file only.
//
// Stored per group: "wendrel_version", "product_version", "FTP passive mode", the four
// "step: ..." flags and the target's values (InstallTarget::Save). The FTP password, the
// HTTP user and the HTTP password are never stored.
#include <array>
#include <string>
#include <vector>
#include <wx/arrstr.h>
#include <wx/string.h>

#include "package/install_target.h"

class CPackageInfo;

// The five stage flags by position: 0 package uploaded, 1 (never stored), 2 product verified,
// 3 post-install script run, 4 product configured.
using StepFlagArray = std::array<bool, 5>;

// What the store needs from the installer context; CInstallerContext implements it.
class InstallStateHost {
public:
    virtual ~InstallStateHost() = default;
    // An InstallTarget of the context's current settings.
    virtual InstallTarget MakeInstallTarget() = 0;
    // Takes the target's place fields (not the password, not the HTTP login).
    virtual void ApplyTarget(const InstallTarget& target) = 0;
    virtual StepFlagArray GetStepFlagArray() = 0;
    virtual void SetStepFlagArray(const StepFlagArray& flags) = 0;
    // The process-wide active FTP switch (UseActiveFtp / SetActiveFtpMode of the transfer client).
    virtual bool UsesActiveFtp() = 0;
    virtual void SetActiveFtp(bool active) = 0;
    // After Save remembered the host's target: the rest of the run's state of it follows.
    virtual void TargetSaved() {}
};

// The package texts the store needs (the package model's ID "%i", name and versions, as bytes).
struct StatePackageKey {
    std::string packageId;
    std::string packageName;
    std::string toolVersion;     // written as "wendrel_version"
    std::string productVersion;  // written as "product_version"
};

class CInstallStateStore {
public:
    // The step flags are copied from the host now; Save writes them as they stand now.
    CInstallStateStore(InstallStateHost& host, const CPackageInfo& package);
    // Without a host (tests, and callers that only list, read or delete): Save and Restore
    // then return false; SaveTarget and the reads work.
    explicit CInstallStateStore(const StatePackageKey& package, InstallStateHost* host = nullptr);
    virtual ~CInstallStateStore();
    CInstallStateStore(const CInstallStateStore&) = delete;
    CInstallStateStore& operator=(const CInstallStateStore&) = delete;

    bool HasSavedTargets() const;
    // Appends every group name; false with the list unchanged when there is none.
    bool ListTargets(std::vector<wxString>& names) const;
    bool ListTargets(wxArrayString& names) const;

    // Moves to the group and loads it into the caller's target; false when the group is
    // in neither file.
    bool ReadTarget(const wxString& group, InstallTarget& target);
    // "product_version" of the group the store last moved to (empty when none).
    wxString ReadProductVersion() const;
    // Moves to the group and reads the four stored flags into positions 0, 2, 3 and 4;
    // position 1 is left alone. False when the group is in neither file (the four positions
    // are then false, as from an empty group).
    bool ReadStepFlags(const wxString& group, StepFlagArray& flags);
    // "FTP passive mode" of the group (true when missing).
    bool ReadPassiveMode(const wxString& group) const;

    // Puts a remembered target back into the host: its place, its step flags (position 1
    // false) and the FTP mode. False when the group is in neither file or there is no host.
    bool Restore(const wxString& group);
    // Remembers the host's current target under its identity.
    bool Save();
    // The same for an explicit target, flags and FTP mode.
    bool SaveTarget(const InstallTarget& target, const StepFlagArray& flags, bool passiveFtp);

    // Deletes the group from the user's file, and what was kept of its transferred items
    // (package/resume_records.h); false when only the machine file has the group.
    bool DeleteTarget(const wxString& group);

    // "Korvane\Package Wendrel\<id>\<name>" (a "\" in the name makes deeper keys).
    static wxString KeyPathFor(const StatePackageKey& package);
    wxString GetKeyPath() const { return keyPath_; }

private:
    InstallStateHost* host_;
    StatePackageKey package_;
    wxString keyPath_;
    wxString currentGroup_;
    StepFlagArray flagsAtStart_{};
};
