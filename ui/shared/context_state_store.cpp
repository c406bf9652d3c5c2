#include "ui/shared/context_state_store.h"

#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "transfer/transfer_client.h"

StepFlagArray ToStepFlagArray(const InstallStepFlags& flags)
{
    return {flags.package_uploaded, flags.unused, flags.product_verified, flags.post_install_script,
            flags.product_configured};
}

InstallStepFlags FromStepFlagArray(const StepFlagArray& flags)
{
    InstallStepFlags result;
    result.package_uploaded = flags[0];
    result.unused = flags[1];
    result.product_verified = flags[2];
    result.post_install_script = flags[3];
    result.product_configured = flags[4];
    return result;
}

InstallTarget ContextStateHost::MakeInstallTarget() { return context_.MakeTarget(); }

void ContextStateHost::ApplyTarget(const InstallTarget& target) { context_.ApplyTarget(target); }

StepFlagArray ContextStateHost::GetStepFlagArray() { return ToStepFlagArray(context_.GetStepFlags()); }

void ContextStateHost::SetStepFlagArray(const StepFlagArray& flags) { context_.SetStepFlags(FromStepFlagArray(flags)); }

bool ContextStateHost::UsesActiveFtp() { return UseActiveFtp.load(); }

void ContextStateHost::SetActiveFtp(bool active) { SetActiveFtpMode(active); }

void ContextStateHost::TargetSaved() { SaveResumeRecords(context_); }

ContextStateStore::ContextStateStore(CInstallerContext& context, const CPackageInfo& package)
    : host_(context), store_(std::make_unique<CInstallStateStore>(host_, package))
{
}
