/*
 * Packs an installation file into a temporary folder and opens an installer context on it, holding
 * the file, package and context together. The context gets raw pointers to the other two, so they
 * have to outlive it.
 */
#include "tests/rig/context_rig.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/rig/process.h"

namespace rig {

// The paths build on one another, which works because the header declares dir, runDir, driverDir
// and program in that order.
ContextRig::ContextRig(const std::string& tag)
    : dir(MakeTempDir(tag)), runDir(dir + "/run"), driverDir(runDir + "/driver"),
      program(driverDir + "/installer-driver"), exe(dir + "/setup.bin")
{
    ::mkdir(runDir.c_str(), 0700);
    ::mkdir(driverDir.c_str(), 0700);
}

ContextRig::~ContextRig()
{
    context.reset();
    RemoveTree(dir);
}

CInstallerContext& ContextRig::Make(const packer::PackageBuilder& builder, const std::string& preset)
{
    std::string why;
    // EXPECT records a failed write but does not stop, so Open still runs afterwards.
    EXPECT_TRUE(builder.Write(exe, &why)) << why;
    return Open(preset);
}

// Each call replaces the file, package and context, so references from an earlier Make or Open
// must not be used after it.
CInstallerContext& ContextRig::Open(const std::string& preset)
{
    GetBasePath() = program;
    file = std::make_unique<CInstallationFile>(exe);
    EXPECT_TRUE(file->ReadTrailer());
    package = std::make_unique<CPackageInfo>();
    context = std::make_unique<CInstallerContext>(package.get(), file.get(), program.c_str(), exe.c_str(),
                                                  wxString("1"), wxString("2"), wxString(preset));
    return *context;
}

} // namespace rig
