/*
 * Builds the work folder and its scripts directly on disk under root, and enters each item in the
 * context's record of created items. The folder names come from the context, so disk and record
 * agree. Parents are made before children because mkdir creates one level only, and tmp gets a
 * chmod afterwards because the umask cuts the mode given to mkdir.
 */
#include "tests/rig/check_scaffolding.h"

#include <sys/stat.h>

#include "engine/context/installer_context.h"
#include "package/package_info.h"
#include "package/text_bytes.h"
#include "tests/rig/process.h"

namespace rig {

const char kScaffoldWorkFolder[] = "qtz-work-dir-1700000000";

void MakeCheckScaffolding(CInstallerContext& context, const std::string& root, const std::string& configScript)
{
    context.SetWorkFolderName(kScaffoldWorkFolder);
    const std::string package = WxToBytes(context.GetPackageFolderName());
    const std::string work = WxToBytes(context.GetWorkFolderPath(false));
    // Having no package and having a package without a script name both end in "config.php".
    std::string configName = context.GetPackage() ? context.GetPackage()->configScript.fileName : std::string();
    if (configName.empty())
        configName = "config.php";
    if (!package.empty()) {
        ::mkdir((root + "/" + package).c_str(), 0755);
        // False sets the package folder apart from the scaffolding below, which is recorded with
        // true.
        context.SetCreatedItem(BytesToWx(package), false);
    }
    ::mkdir((root + "/" + work).c_str(), 0755);
    ::mkdir((root + "/" + work + "/tmp").c_str(), 0777);
    ::chmod((root + "/" + work + "/tmp").c_str(), 0777);
    WriteFile(root + "/" + work + "/ping.php", "<?php echo 'pong';");
    WriteFile(root + "/" + work + "/" + configName, configScript);
    context.SetCreatedItem(BytesToWx(work), true);
    context.SetCreatedItem(BytesToWx(work + "/tmp"), true);
    context.AddCreatedItem(BytesToWx(work + "/ping.php"), true);
    context.AddCreatedItem(BytesToWx(work + "/" + configName), true);
}

}  // namespace rig
