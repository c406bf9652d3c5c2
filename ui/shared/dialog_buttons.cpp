#include "ui/shared/dialog_buttons.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

void EndDialogWith(wxDialog* dialog, int rc)
{
    if (dialog->IsModal())
        dialog->EndModal(rc);
    else
        dialog->Hide();
}

void AddOkCancelRow(wxDialog* dialog, wxSizer* top, int okId, int cancelId)
{
    wxBoxSizer* buttons = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 5);
    wxButton* ok = new wxButton(dialog, okId, wxGetTranslation(wxT("OK")));
    buttons->Add(ok, 0, wxALL, 5);
    buttons->Add(new wxButton(dialog, cancelId, wxGetTranslation(wxT("Cancel"))), 0, wxALL, 5);

    ok->SetDefault();
    dialog->SetAffirmativeId(okId);
    dialog->SetEscapeId(cancelId);
    dialog->Bind(wxEVT_BUTTON, [dialog](wxCommandEvent&) { EndDialogWith(dialog, wxID_CANCEL); }, cancelId);
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { EndDialogWith(dialog, wxID_CANCEL); });
}
