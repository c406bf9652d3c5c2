#pragma once
#include <string>

// The `ls` form of a mode ("drwxr-xr-x "): type letter, nine permission letters with the
// setuid/setgid ("s"/"S") and sticky ("t"/"T") marks, and a blank.
std::string ModeText(unsigned mode);
