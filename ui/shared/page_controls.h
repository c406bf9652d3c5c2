#pragma once
// Small pieces the target pages share: a text field that the user may edit or only read (with
// the background that says which), and the question about a target that holds something already.
class wxString;
class wxTextCtrl;

// Editable with the window background, or read-only with the button-face background.
void SetFieldEditable(wxTextCtrl* field, bool editable);

// The question asked before installing over an occupied folder on a server, naming the package
// folder when there is one.
wxString TargetClashQuestion(const wxString& packageFolderName);

// The same question for a folder of this computer (which may hold the user's own files): it says
// where the folder is. Ask it with No as the default answer.
wxString LocalFolderClashQuestion(const wxString& localFolder, const wxString& packageFolderName);
