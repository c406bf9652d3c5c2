#pragma once
// Packages and remembered installations for the window tests of the wizard.
#include <array>
#include <string>
#include <vector>

#include "tools/packer/package_builder.h"

namespace rig {

class WizardSession;

// A package that installs into a local folder without a web server: "app/" with a few files
// (one in a sub-folder), the local-or-remote choice offered, no licence and no notes.
packer::PackageBuilder LocalPackage(const std::string& name = "Local App");
// The utility scripts every package carries (the check puts them into the work folder).
void AddUtilityScripts(packer::PackageBuilder& builder);

// Writes the package as the run's installation executable; its path.
std::string WriteInstallation(const WizardSession& run, const packer::PackageBuilder& builder,
                              const std::string& fileName = "setup.bin");

// Remembers a local installation of the package in the run's store, as an earlier run would
// have: folder (ending with "/") and package folder, with stage flags uploaded, verified,
// script run, configured.
void RememberLocalInstall(const WizardSession& run, const packer::PackageBuilder& builder,
                          const std::string& folder, const std::string& packageFolder,
                          const std::array<bool, 4>& stages);

// A PNG of the size, filled with one colour and a darker border (for side and header images).
std::string MakePng(int width, int height, unsigned char red, unsigned char green, unsigned char blue);

// The remembered groups of the package in the run's store.
std::vector<std::string> RememberedGroups(const WizardSession& run, const packer::PackageBuilder& builder);

// One remembered installation as the store gives it back.
struct Remembered {
    bool remote = false;
    std::string localDir;
    std::string packageFolder;
    std::array<bool, 4> stages{};  // uploaded, verified, script run, configured
};
std::vector<Remembered> RememberedInstalls(const WizardSession& run, const packer::PackageBuilder& builder);

} // namespace rig
