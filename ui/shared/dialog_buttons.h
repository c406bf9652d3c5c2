#pragma once
// The OK and Cancel row that the small dialogs share, with the toolkit's keys wired to it: Enter
// presses OK (the default button), Escape and the close box take Cancel's road and end the dialog
// with wxID_CANCEL. The dialogs use their own button ids, so the toolkit would not find these
// buttons by itself (and its close box would end the dialog without them).
#include <wx/string.h>

class wxDialog;
class wxSizer;

// Adds the row, right-aligned, to the dialog's sizer `top`. OK's click is the dialog's own.
void AddOkCancelRow(wxDialog* dialog, wxSizer* top, int okId, int cancelId);

// Ends a modal dialog with rc, hides a modeless one.
void EndDialogWith(wxDialog* dialog, int rc);
