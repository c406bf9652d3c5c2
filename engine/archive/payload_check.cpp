#include "engine/archive/payload_check.h"

#include <wx/intl.h>

#include "package/safe_name.h"
#include "package/text_bytes.h"

wxString RefusedEntryMessage(const std::string& entryName)
{
    // No format string: the name stays text whatever a translation holds.
    return wxGetTranslation(wxT("The package cannot be installed: its archive holds an item whose name is not allowed:")) +
           wxT("\n") + BytesToWx(PrintableName(entryName)) + wxT("\n\n") +
           wxGetTranslation(wxT("Please contact the provider of this product."));
}
