/*
 * Drives an installer context through its jobs one after another and judges each by the reports it
 * left behind. A job clears the sink, starts through a member pointer and waits until no worker
 * runs; only then are the recorded reports read, so nothing is judged while work is going on. Run
 * takes the FTP check, the URL test and the progress page in that order, and each success sets
 * flags in the context. The free functions at the end save the context's target to a store keyed
 * by the package and load it back into a context.
 */
#include "tests/rig/install_road.h"

#include <chrono>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "engine/context/step_options.h"
#include "package/install_state_store.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "tests/rig/job_sink.h"
#include "tests/rig/php_fixture.h"
#include "tools/packer/package_builder.h"
#include "transfer/transfer_client.h"

namespace rig {

namespace {

// Seconds on the steady clock, the same clock and unit as JobCall::seconds, so Job can subtract
// one from the other.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Saving and restoring both build their store from this key, so they meet only when all four
// package values agree. The context must already hold a package.
StatePackageKey KeyOf(const CInstallerContext& context)
{
    const CPackageInfo& package = *context.GetPackage();
    return {package.GetPackageId(), package.GetPackageName(), package.GetToolVersion(), package.GetProductVersion()};
}

}  // namespace

void UseRigScripts(packer::PackageFields& fields, const std::string& configPage)
{
    fields.hasEncodedFiles = true;
    fields.configPage = configPage;
    fields.pingScript = packer::PackagedScript{"ping.php", RigScript("ping.php")};
    fields.configScript = packer::PackagedScript{"config.php", RigScript("config.php")};
    // The packaged name and the rig's own file name differ here; the package sees only
    // "encoded.php".
    fields.encodedTestScript = packer::PackagedScript{"encoded.php", RigScript("encoded_test.php")};
    fields.loaderControllerScript = packer::PackagedScript{"loader-controller.php", "<?php // controller\n"};
}

void CheckReports::OnCheckStep(int code)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back("check-step " + std::to_string(code));
}

void CheckReports::OnCheckResult(bool ok)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::string("check-result ") + (ok ? "true" : "false"));
}

void CheckReports::OnCheckFailed(int replyCode, int transferCode, const wxString& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is kept whole because FtpCheck searches these lines for CAPS:CLASH.
    lines_.push_back("check-failed " + std::to_string(replyCode) + " " + std::to_string(transferCode) + " " +
                     WxToBytes(text));
}

void CheckReports::OnUtilityFilesUploaded()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back("files-uploaded");
}

std::vector<std::string> CheckReports::Lines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock, so a caller can loop over it while further reports come in.
    return lines_;
}

void CheckReports::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

bool InstallRoad::CheckJob(const std::string& name, bool (CInstallerContext::*start)(ServerCheckSink*))
{
    // Both records are emptied first, so whatever is read after the wait belongs to this job
    // alone.
    checks.Clear();
    sink_.Clear();
    const double begin = Now();
    // A start that is refused skips the wait. True from this method means only that the job ended
    // within five minutes; the callers find out from the reports whether it succeeded.
    if (!(context_.*start)(&checks) || !sink_.WaitForIdle(300000)) {
        why_ = name + " did not run to its end";
        return false;
    }
    times_.push_back({name, Now() - begin});
    return true;
}

bool InstallRoad::FtpCheck()
{
    // Two runs at most: the first may stop at an occupied target, the second goes ahead with the
    // clash accepted. A clash reported again on the second run ends the loop as a failure. Each
    // run adds its own "ftp check" time.
    for (int run = 0; run < 2; ++run) {
        if (!CheckJob("ftp check", &CInstallerContext::StartFtpCheck))
            return false;
        const std::vector<std::string> lines = checks.Lines();
        bool clash = false, uploaded = false;
        for (const std::string& line : lines) {
            clash = clash || line.find("CAPS:CLASH") != std::string::npos;
            uploaded = uploaded || line == "files-uploaded";
        }
        // The upload report decides, even if a clash line came in the same run.
        if (uploaded) {
            context_.SetCheckFlag(kCheckUtilityFilesUploaded, true);
            return true;
        }
        if (!clash)
            break;
        // The FTP account page asks; the user installs over what is there.
        context_.SetCheckFlag(kCheckClashAccepted, true);
    }
    // CheckJob cleared the lines before each run, so the reason shows the last run only.
    why_ = "the FTP check failed:";
    for (const std::string& line : checks.Lines())
        why_ += " | " + line;
    return false;
}

bool InstallRoad::UrlTest()
{
    if (!CheckJob("url test and probe", &CInstallerContext::StartUrlTest))
        return false;
    // With a wait of 0 this is a plain look through the reports, which is enough because the job
    // is already over.
    if (!sink_.WaitFor("finished", StepCode::FinishedUrlTest, 0)) {
        why_ = "the URL test failed:";
        for (const std::string& line : sink_.Lines())
            why_ += " | " + line;
        return false;
    }
    context_.SetCheckFlag(kCheckUrlProbed, true);
    return true;
}

bool InstallRoad::Job(const std::string& name, int finishedCode, bool (CInstallerContext::*start)())
{
    sink_.Clear();
    const double begin = Now();
    if (!(context_.*start)() || !sink_.WaitForIdle(300000)) {
        why_ = name + " did not run to its end";
        return false;
    }
    const double end = Now();
    // The permission pass runs inside the upload: its time is from its step to the job's end.
    double split = end;
    // For example, with begin 100, the permission step at 130 and the end at 142, "upload" gets 30
    // seconds and "permissions" 12. Without such a step split stays at end and the job gets a
    // single entry. Times are added before the job is judged, so a failed job has them too.
    for (const JobCall& call : sink_.Calls())
        if (call.kind == "step" && call.code == StepCode::StepPermissions)
            split = call.seconds;
    times_.push_back({name, split - begin});
    if (split < end)
        times_.push_back({"permissions", end - split});
    // Any recorded error fails the job, even a question that was answered with a retry and
    // followed by the right finish report.
    if (!sink_.WaitFor("finished", finishedCode, 0) || !sink_.Errors().empty()) {
        why_ = name + " failed:";
        for (const std::string& line : sink_.Lines())
            why_ += " | " + line;
        return false;
    }
    return true;
}

bool InstallRoad::ProgressPage()
{
    context_.SetCheckFlag(kCheckAlternativeLoaderTransfer, false);
    // Either branch is negated, so the return is taken when the job that fits the target fails.
    if (context_.IsRemote() ? !Job("upload", StepCode::FinishedUpload, &CInstallerContext::StartUpload)
                            : !Job("local install", StepCode::FinishedExtract, &CInstallerContext::StartLocalInstall))
        return false;
    // A stage flag is set only once its job has succeeded. RememberTarget saves these flags, so
    // they must not run ahead of the work.
    context_.SetPackageUploaded(true);
    if (!Job("loader", StepCode::FinishedLoaders, &CInstallerContext::StartLoaderInstall))
        return false;
    context_.SetProductVerified(true);
    // When the package wants its script after the configuration, the job is skipped and the tidy
    // follows the loader directly.
    if (!context_.GetPackage()->postInstallAfterConfig &&
        !Job("post-install script", StepCode::FinishedScript, &CInstallerContext::StartPostInstallScript))
        return false;
    return Job("tidy", StepCode::FinishedTidy, &CInstallerContext::StartTidy);
}

bool RememberTarget(CInstallerContext& context)
{
    CInstallStateStore store(KeyOf(context));
    const InstallStepFlags flags = context.GetStepFlags();
    // The slots are positional: RestoreRememberedTarget reads 0, 2, 3 and 4 back into the same
    // flags and ignores slot 1. Both functions must change together.
    const StepFlagArray array = {flags.package_uploaded, false, flags.product_verified, flags.post_install_script,
                                 flags.product_configured};
    // The store keeps passive mode, the opposite of UseActiveFtp. The resume records are saved
    // only if the target was.
    return store.SaveTarget(context.MakeTarget(), array, !UseActiveFtp.load()) && SaveResumeRecords(context);
}

bool RestoreRememberedTarget(CInstallerContext& context, const std::string& ftpPassword)
{
    CInstallStateStore store(KeyOf(context));
    std::vector<wxString> groups;
    // Exactly one remembered target is required, since nothing here could choose between two.
    if (!store.ListTargets(groups) || groups.size() != 1)
        return false;
    InstallTarget target;
    StepFlagArray array{};
    // Everything that can fail is read before the context is touched, so a failed read leaves it
    // as it was.
    if (!store.ReadTarget(groups[0], target) || !store.ReadStepFlags(groups[0], array))
        return false;
    context.ApplyTarget(target);
    // Host, folder and user come from the store, the password from the caller.
    context.SetFtpAccount(target.ftpHost, target.ftpFolder, target.ftpUser, BytesToWx(ftpPassword));
    InstallStepFlags flags;
    flags.package_uploaded = array[0];
    flags.product_verified = array[2];
    flags.post_install_script = array[3];
    flags.product_configured = array[4];
    context.SetStepFlags(flags);
    // Turns the stored value round again: active mode was saved as passive false, and false read
    // back gives active true.
    SetActiveFtpMode(!store.ReadPassiveMode(groups[0]));
    return true;
}

bool ContinueRememberedTarget(CInstallerContext& context, const std::string& ftpPassword)
{
    StepOptionHandler* mode = context.GetStepOptions()->Find(1);
    // The install mode is set only after the target is back in the context. Without a handler for
    // option 1 the result is false, although the target has been restored by then.
    return RestoreRememberedTarget(context, ftpPassword) && mode && mode->SetIntOption(1, InstallModeContinue);
}

}  // namespace rig
