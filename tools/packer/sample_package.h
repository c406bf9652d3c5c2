// The sample package: a small PHP application, as `packer sample` writes it and as the demo and
// the road tests install it.
#pragma once

#include "tools/packer/package_builder.h"

namespace packer {

// "Sample Application" 1.0.0: "sample-app/" with index.php (the launch page), setup.php (the
// post-install script, which answers one line), config.php (the configuration file, permission
// 666), lib/helpers.php, css/style.css and an empty data/ folder, with a licence and a readme;
// zip payload.
PackageBuilder SamplePackage();

}  // namespace packer
