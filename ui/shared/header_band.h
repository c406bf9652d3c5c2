#pragma once
// The white band at the top of every wizard panel: a bold title, a subtitle and, at the right,
// the package's header picture (none when the package has none). It takes the package from
// whoever makes it, so it may stand in any window.
#include <string>
#include <wx/panel.h>

class CPackageInfo;
class wxStaticText;

class Wizard_Intro_Panel : public wxPanel {
public:
    Wizard_Intro_Panel(wxWindow* parent, wxWindowID id, const CPackageInfo* package,
                       const wxPoint& position = wxDefaultPosition, const wxSize& size = wxSize(100, 80),
                       long style = wxTAB_TRAVERSAL | wxNO_BORDER);

    void SetTitles(const wxString& title, const wxString& subtitle);

private:
    void CreateControls(const CPackageInfo* package);

    wxStaticText* title_ = nullptr;
    wxStaticText* subtitle_ = nullptr;

    wxDECLARE_CLASS(Wizard_Intro_Panel);
};

// A bitmap of PNG bytes; an empty bitmap when they do not decode.
wxBitmap BitmapFromPng(const std::string& bytes);

// The package's header picture; an empty bitmap when there is no package or it has none.
wxBitmap HeaderPicture(const CPackageInfo* package);
