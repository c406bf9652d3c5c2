/*
 * Sets a text field's editability along with its background colour, and switches Next, Back and
 * Cancel on or off as one.
 */
#include "ui/pages/page_controls.h"

#include <wx/button.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "ui/wizard/my_wizard.h"

void SetFieldEditable(wxTextCtrl* field, bool editable)
{
    field->SetEditable(editable);
    field->SetBackgroundColour(wxSystemSettings::GetColour(editable ? wxSYS_COLOUR_WINDOW : wxSYS_COLOUR_BTNFACE));
    // Asks for a repaint, so that the new colour shows at once.
    field->Refresh();
}

void EnableWizardButtons(MyWizard* wizard, bool on)
{
    wizard->GetNextButton()->Enable(on);
    wizard->GetBackButton()->Enable(on);
    wizard->GetCancelButton()->Enable(on);
}
