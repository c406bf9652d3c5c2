#include "package/damaged_package_text.h"

#include <wx/intl.h>

#include "package/safe_name.h"
#include "package/text_bytes.h"

namespace {

// Nothing the user can set makes a damaged package install: only another copy of it can.
wxString NewCopyAdvice()
{
    return wxGetTranslation(
        wxT("Please get a new copy of this installer; if that one is damaged too, contact the provider of this "
            "product."));
}

}  // namespace

wxString UnreadablePackageMessage()
{
    return wxGetTranslation(wxT("The package is damaged: its archive cannot be read.")) + wxT("\n\n") + NewCopyAdvice();
}

wxString RefusedEntryMessage(const std::string& entryName)
{
    // No format string: the name stays text whatever a translation holds.
    return wxGetTranslation(wxT("The package is damaged: its archive holds an item whose name is not allowed:")) +
           wxT("\n") + BytesToWx(PrintableName(entryName)) + wxT("\n\n") + NewCopyAdvice();
}
