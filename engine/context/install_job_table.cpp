/*
 * Stores one callable per install step in an array indexed by the enum value, with a mutex
 * guarding registration and lookup.
 */
#include "engine/context/install_job_table.h"

void InstallJobTable::Register(JobStep step, JobStepBody body) {
    // Count is the array's size, not a step, so it is ignored here. Registering a step again
    // replaces its body.
    if (step >= JobStep::Count) return;
    std::lock_guard<std::mutex> lock(mutex_);
    bodies_[static_cast<size_t>(step)] = std::move(body);
}

bool InstallJobTable::Has(JobStep step) const {
    return static_cast<bool>(Find(step));
}

JobStepBody InstallJobTable::Find(JobStep step) const {
    if (step >= JobStep::Count) return JobStepBody();
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made under the lock and run after its release, so a body may itself use the
    // table.
    return bodies_[static_cast<size_t>(step)];
}

const char* InstallJobTable::StepName(JobStep step) {
    switch (step) {
    case JobStep::UploadPackage: return "UploadPackage";
    case JobStep::ExtractLocal: return "ExtractLocal";
    case JobStep::CheckFtpAndFindUrl: return "CheckFtpAndFindUrl";
    case JobStep::Rollback: return "Rollback";
    case JobStep::CheckLoaders: return "CheckLoaders";
    case JobStep::Tidy: return "Tidy";
    case JobStep::TestUrl: return "TestUrl";
    case JobStep::ProbeServer: return "ProbeServer";
    case JobStep::LoadConfigFiles: return "LoadConfigFiles";
    case JobStep::SaveConfigFiles: return "SaveConfigFiles";
    case JobStep::RunPostInstallScript: return "RunPostInstallScript";
    case JobStep::Count: break;
    }
    return "";
}
