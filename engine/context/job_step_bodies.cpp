#include "engine/context/job_step_bodies.h"

#include "engine/context/install_job_table.h"
#include "engine/context/installer_context.h"
#include "engine/context/resume_journal.h"
#include "engine/jobs/config_files.h"
#include "engine/jobs/ftp_check.h"
#include "engine/jobs/loader_check.h"
#include "engine/jobs/local_install.h"
#include "engine/jobs/package_job_env.h"
#include "engine/jobs/package_upload.h"
#include "engine/jobs/post_install_script.h"
#include "engine/jobs/rollback_and_tidy.h"
#include "engine/jobs/url_test_probe.h"
#include "engine/threads/install_thread.h"

namespace {

// Job 0: the upload and its permission pass.
void RegisterPackageUpload(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::UploadPackage, [&context](CInstallThread& worker) {
        RestoreResumeRecords(context);  // a continued installation: what earlier runs sent
        PackageJobEnv env = MakePackageJobEnv(context, worker, nullptr);
        const bool ok = UploadPackage(env);
        context.SetUploadedBytes(env.uploadedBytes);
        context.SetUploadedFiles(env.uploadedFiles);
        return ok;
    });
}

// Job 1: the local install with the reader for the context's archive kind.
void RegisterLocalInstall(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::ExtractLocal, [&context](CInstallThread& worker) {
        RestoreResumeRecords(context);  // a continued installation: what earlier runs wrote
        PackageJobEnv env = MakePackageJobEnv(context, worker, nullptr);
        const bool ok = ExtractLocal(env);
        context.SetUploadedBytes(env.uploadedBytes);
        return ok;
    });
}

// Job 2: the FTP check (or the local folder check) and the web address discovery.
void RegisterFtpCheck(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::CheckFtpAndFindUrl,
                   [&context](CInstallThread& worker) { return CheckFtpAndFindUrl(context, worker); });
}

// Job 6: the URL test, then the server probe.
void RegisterUrlTestAndProbe(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::TestUrl, [&context](CInstallThread& worker) { return TestUrl(context, worker); });
    table.Register(JobStep::ProbeServer, [&context](CInstallThread& worker) { return ProbeServer(context, worker); });
}

// Jobs 3 and 5: the roll-back and the tidy.
void RegisterRollbackAndTidy(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::Rollback, [&context](CInstallThread& worker) { return Rollback(context, worker); });
    table.Register(JobStep::Tidy, [&context](CInstallThread& worker) { return Tidy(context, worker); });
}

// Jobs 8, 9 and 10: the configuration files and the post-install script.
void RegisterConfigFilesAndScript(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::LoadConfigFiles,
                   [&context](CInstallThread& worker) { return LoadConfigFiles(context, worker); });
    table.Register(JobStep::SaveConfigFiles,
                   [&context](CInstallThread& worker) { return SaveConfigFiles(context, worker); });
    table.Register(JobStep::RunPostInstallScript,
                   [&context](CInstallThread& worker) { return RunPostInstallScript(context, worker); });
}

// Job 4: the loader check, transfer and test.
void RegisterLoaders(InstallJobTable& table, CInstallerContext& context)
{
    table.Register(JobStep::CheckLoaders, [&context](CInstallThread& worker) { return CheckLoaders(context, worker); });
}

}  // namespace

void RegisterJobStepBodies(CInstallerContext& context)
{
    InstallJobTable& table = context.GetJobTable();
    RegisterPackageUpload(table, context);
    RegisterLocalInstall(table, context);
    RegisterFtpCheck(table, context);
    RegisterUrlTestAndProbe(table, context);
    RegisterRollbackAndTidy(table, context);
    RegisterConfigFilesAndScript(table, context);
    RegisterLoaders(table, context);
}
