#pragma once
// An installer context over an installation file written by the fixture packer, in a run folder
// of its own: <dir>/run/driver/installer-driver is the program, so the log lands in <dir>/run.
#include <memory>
#include <string>

#include "engine/context/installer_context.h"
#include "package/installation_file.h"
#include "package/package_info.h"
#include "tools/packer/package_builder.h"

namespace rig {

struct ContextRig {
    explicit ContextRig(const std::string& tag = "context");
    ~ContextRig();  // the context goes first, then the folder
    ContextRig(const ContextRig&) = delete;
    ContextRig& operator=(const ContextRig&) = delete;

    // Writes the builder's installation file, then opens it.
    CInstallerContext& Make(const packer::PackageBuilder& builder, const std::string& preset = std::string());
    // Opens the installation file as it is now (stub version "1.2").
    CInstallerContext& Open(const std::string& preset = std::string());

    std::string dir;
    std::string runDir;
    std::string driverDir;
    std::string program;
    std::string exe;
    std::unique_ptr<CInstallationFile> file;
    std::unique_ptr<CPackageInfo> package;
    std::unique_ptr<CInstallerContext> context;
};

} // namespace rig
