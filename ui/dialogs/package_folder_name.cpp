/*
 * Cleans a typed folder name in place, then judges what is left, so the caller must go on with the
 * changed string.
 */
#include "ui/dialogs/package_folder_name.h"

#include "package/path_functions.h"
#include "package/safe_name.h"

namespace {

bool IsSeparator(wxUniChar c) { return c == '/' || c == '\\'; }

} // namespace

bool ValidatePackageFolderName(wxString& name)
{
    name = TrimPrintable(name);
    if (name.empty())
        return true;
    if (IsSeparator(name[0])) {
        name.Remove(0, 1);
        if (name.empty())
            return true;
    }
    // "/shop/" ends as "shop", but "//shop" still holds one separator here and is refused by the
    // loop below.
    if (IsSeparator(name[name.length() - 1])) {
        name.RemoveLast();
        if (name.empty())
            return true;
    }
    if (name == "." || name == "..")
        return false;
    static const wxString refused = " \"'*/:<>?\\|";
    for (wxUniChar c : name)
        if (refused.Find(c) != wxNOT_FOUND)
            return false;
    return IsSafeComponent(name.utf8_string());
}
