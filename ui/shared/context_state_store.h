#pragma once
// The install state store as the wizard's pages use it: the store of this package, reading from
// and writing to the installer context (its target settings, stage flags and the process-wide
// FTP mode). The start page lists, restores and forgets remembered installations through it; the
// done page saves the current one.
#include <memory>

#include "engine/context/install_step_flags.h"
#include "package/install_state_store.h"

class CInstallerContext;
class CPackageInfo;

class ContextStateHost : public InstallStateHost {
public:
    explicit ContextStateHost(CInstallerContext& context) : context_(context) {}

    InstallTarget MakeInstallTarget() override;
    void ApplyTarget(const InstallTarget& target) override;
    StepFlagArray GetStepFlagArray() override;
    void SetStepFlagArray(const StepFlagArray& flags) override;
    bool UsesActiveFtp() override;
    void SetActiveFtp(bool active) override;
    // The journal's records of the saved target are kept for a later run (engine/context/resume_journal.h).
    void TargetSaved() override;

private:
    CInstallerContext& context_;
};

// A store over the context and the package (the step flags are taken from the context now).
class ContextStateStore {
public:
    ContextStateStore(CInstallerContext& context, const CPackageInfo& package);
    CInstallStateStore& operator*() { return *store_; }
    CInstallStateStore* operator->() { return store_.get(); }

private:
    ContextStateHost host_;
    std::unique_ptr<CInstallStateStore> store_;
};

// The stage flags as the store numbers them, and back.
StepFlagArray ToStepFlagArray(const InstallStepFlags& flags);
InstallStepFlags FromStepFlagArray(const StepFlagArray& flags);
