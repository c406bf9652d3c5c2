#pragma once
// Small switches the remote pages share: a text field that the user may edit or only read (with
// the background that says which), and the wizard's three buttons together.
class MyWizard;
class wxTextCtrl;

// Editable with the window background, or read-only with the button-face background.
void SetFieldEditable(wxTextCtrl* field, bool editable);

// Next, Back and Cancel together.
void EnableWizardButtons(MyWizard* wizard, bool on);
