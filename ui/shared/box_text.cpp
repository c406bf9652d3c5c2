#include "ui/shared/box_text.h"

#include <wx/intl.h>

#include "engine/context/installer_context.h"
#include "package/text_bytes.h"

wxString ScreenfulForBox(const wxString& text, CInstallerContext* context)
{
    wxString shown;
    size_t printable = 0;
    size_t lines = 1;
    bool cut = false;
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUniChar c = *it;
        const wxUint32 code = c.GetValue();
        if (code == '\n') {
            if (++lines > kBoxTextLines) {
                cut = true;
                break;
            }
        } else if (code == '\t' || (code >= 0x20 && code != 0x7F && !(code >= 0x80 && code < 0xA0))) {
            if (++printable > kBoxTextCharacters) {
                cut = true;
                break;
            }
        } else {
            continue;  // a control character: nothing to show
        }
        shown += c;
    }
    if (!cut)
        return shown;
    if (context != nullptr) {
        context->Log(wxT("A message too long for its box; the whole text:\n") +
                     BytesToWx(text.utf8_string()) + wxT("\n"));
        return shown + wxT("\n\n") + wxGetTranslation(wxT("[The text goes on; the whole of it is in the installer log.]"));
    }
    return shown + wxT("\n\n") + wxGetTranslation(wxT("[The text goes on; the rest is left out.]"));
}
