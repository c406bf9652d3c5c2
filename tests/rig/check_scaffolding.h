#pragma once
// What the FTP check and the web-server probe leave on a target, made here straight in the
// target's folder (the FTP server's root or the local folder) and recorded in the context as they
// record it, for tests of the jobs that run after them: the package folder (kept by the tidy),
// the work folder with its tmp folder (writable for the web server), the ping script and the
// configuration script (scaffolding the tidy removes).
#include <string>

class CInstallerContext;

namespace rig {

extern const char kScaffoldWorkFolder[];  // the work folder name it sets

// configScript: the bytes of the configuration script put into the work folder (by its name in
// the package, "config.php" when the package has none).
void MakeCheckScaffolding(CInstallerContext& context, const std::string& root,
                          const std::string& configScript = "<?php // configuration script");

}  // namespace rig
