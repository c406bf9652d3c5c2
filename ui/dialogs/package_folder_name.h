#pragma once
// The rules for a package folder name (the folder inside the install folder that receives the
// package), as the package-folder dialog applies them to what the user typed.
#include <wx/string.h>

// Trims the name (blanks and control characters at both ends) and drops one leading and one
// trailing "/" or "\"; the caller keeps the changed name. An empty name is valid (the package
// then goes straight into the install folder). Invalid: "." and "..", a name holding a blank,
// '"', "'", "*", "/", ":", "<", ">", "?", "\" or "|", and any name the shared name check refuses
// as a single path component (a control character inside, for instance).
bool ValidatePackageFolderName(wxString& name);
