#include "ui/shared/page_controls.h"

#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "ui/shared/text_format.h"

void SetFieldEditable(wxTextCtrl* field, bool editable)
{
    field->SetEditable(editable);
    field->SetBackgroundColour(wxSystemSettings::GetColour(editable ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE));
    field->Refresh();
}

wxString TargetClashQuestion(const wxString& packageFolderName)
{
    if (packageFolderName.empty())
        return wxGetTranslation(wxT("The upload folder is not empty.\n")) +
               wxGetTranslation(wxT("Files in the upload folder may be overwritten during installation.\n")) +
               wxGetTranslation(wxT("Continue?"));
    return FormatTranslated(wxT("The folder '%s' already exists on the server.\n"), packageFolderName) +
           wxGetTranslation(wxT("Overwrite the previous installation?"));
}

wxString LocalFolderClashQuestion(const wxString& localFolder, const wxString& packageFolderName)
{
    const wxString where = packageFolderName.empty() ? localFolder : localFolder + packageFolderName;
    return FormatTranslated(wxT("The folder '%s' on this computer already holds files.\n"), where) +
           wxGetTranslation(wxT("Files in it may be overwritten during installation.\n")) +
           wxGetTranslation(wxT("Continue?"));
}
