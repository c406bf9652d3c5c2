#include "tests/rig/wizard_fixtures.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "package/install_state_store.h"
#include "package/text_bytes.h"
#include "tests/rig/wizard_session.h"

namespace rig {

namespace {

StatePackageKey KeyOf(const packer::PackageBuilder& builder)
{
    StatePackageKey key;
    key.packageId = std::to_string(builder.fields.packageId);
    key.packageName = builder.fields.packageName;
    key.toolVersion = builder.fields.toolVersion;
    key.productVersion = builder.fields.productVersion;
    return key;
}

// The store of this process reads the run's file.
void UseStoreOf(const WizardSession& run)
{
    setenv("DRIVER_CONFIG_HOME", run.ConfigHome().c_str(), 1);
    setenv("DRIVER_MACHINE_CONFIG", (run.Dir() + "/machine").c_str(), 1);
}

} // namespace

packer::PackageBuilder LocalPackage(const std::string& name)
{
    packer::PackageBuilder builder;
    builder.fields.packageName = name;
    builder.fields.launchPage = "";
    builder.fields.defaultFolderName = "app";
    builder.fields.offerLocalOrRemote = true;
    builder.AddPayloadFile("app/index.php", "<?php echo 'hello';\n");
    builder.AddPayloadFile("app/lib/util.php", std::string(5000, 'u'));
    builder.AddPayloadFile("app/README", "read me\n");
    return builder;
}

std::string WriteInstallation(const WizardSession& run, const packer::PackageBuilder& builder,
                              const std::string& fileName)
{
    const std::string path = run.Dir() + "/" + fileName;
    std::string why;
    EXPECT_TRUE(builder.Write(path, &why)) << why;
    return path;
}

void RememberLocalInstall(const WizardSession& run, const packer::PackageBuilder& builder, const std::string& folder,
                          const std::string& packageFolder, const std::array<bool, 4>& stages)
{
    UseStoreOf(run);
    CInstallStateStore store(KeyOf(builder));
    InstallTarget target;
    target.remote = false;
    target.localDir = BytesToWx(folder);
    target.packageFolder = BytesToWx(packageFolder);
    StepFlagArray flags = {stages[0], false, stages[1], stages[2], stages[3]};
    EXPECT_TRUE(store.SaveTarget(target, flags, true));
}

std::vector<std::string> RememberedGroups(const WizardSession& run, const packer::PackageBuilder& builder)
{
    UseStoreOf(run);
    CInstallStateStore store(KeyOf(builder));
    std::vector<wxString> names;
    store.ListTargets(names);
    std::vector<std::string> groups;
    for (const wxString& name : names)
        groups.push_back(WxToBytes(name));
    return groups;
}

} // namespace rig
