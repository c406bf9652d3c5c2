/*
 * Builds the installation-notes page and settles, while it is constructed, whether the notes
 * appear in a text box or behind a View button. The panel first creates both controls with the
 * button hidden; the page then either fills the box or removes it and shows the button. Afterwards
 * the page only reacts to View, which it hands to the context, and to being shown.
 */
#include "ui/pages/intro_file_page.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "package/package_info.h"
#include "ui/shared/header_band.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(Wizard_Panel_Intro_File, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_IntroFile, WizardFlowPage);

namespace {
const int kHeaderId = 10000;
const int kNotesId = 10018;
const int kViewId = 10020;
} // namespace

Wizard_Panel_Intro_File::Wizard_Panel_Intro_File(wxWindow* parent, MyWizard* wizard, wxWindowID id)
    : wxPanel(), wizard_(wizard)
{
    // Set before Create; keeps a click that OnViewClick skips from climbing past this panel.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header_ = new Wizard_Intro_Panel(this, kHeaderId, wizard->GetPackage());
    header_->SetTitles(_("Introduction"), _("Installation notes"));
    column->Add(header_, 0, wxEXPAND | wxALL, FromDIP(5));
    column->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND | wxALL, FromDIP(5));
    // Indented as the licence page's text is.
    column->AddSpacer(FromDIP(5));
    instruction_ = new wxStaticText(this, wxID_STATIC, _("Intro message"));
    column->Add(instruction_, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(35));
    column->AddSpacer(FromDIP(10));
    notes_ = new wxTextCtrl(this, kNotesId, wxString(), wxDefaultPosition, wxSize(-1, FromDIP(180)),
                            wxTE_MULTILINE | wxTE_READONLY);
    notes_->SetEditable(false);
    column->Add(notes_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(35));
    view_ = new wxButton(this, kViewId, _("View"));
    view_->Hide();
    column->Add(view_, 0, wxLEFT | wxRIGHT, FromDIP(35));
    column->AddSpacer(FromDIP(5));
    // Bound on the panel, which the click reaches from the button; the id limits the handler to
    // View.
    Bind(wxEVT_BUTTON, &Wizard_Panel_Intro_File::OnViewClick, this, kViewId);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

// Detach only takes the box out of the layout, Destroy deletes the window. Clearing the pointer
// makes a second call harmless, but GetNotesBox returns null from then on.
void Wizard_Panel_Intro_File::RemoveNotesBox()
{
    if (notes_ == nullptr)
        return;
    GetSizer()->Detach(notes_);
    notes_->Destroy();
    notes_ = nullptr;
}

void Wizard_Panel_Intro_File::OnViewClick(wxCommandEvent& event)
{
    wizard_->GetContext()->ShowIntroFile();
    event.Skip();
}

WizardPage_IntroFile::WizardPage_IntroFile(MyWizard* wizard) : WizardFlowPage(wizard, kPageIntroFile)
{
    CreateControls();
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &WizardPage_IntroFile::OnPageShown, this);
}

// The notes are taken once, when the page is built.
void WizardPage_IntroFile::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_Intro_File(this, GetWizard());
    column->Add(panel_, 1, wxEXPAND);
    // Without a package the page takes the text branch, so the box stays.
    if (GetPackage() != nullptr && GetPackage()->notesAreWebPage) {
        panel_->GetInstruction()->SetLabel(
            _("\n\nInstallation notes have been provided with this package.\n\nClicking the button below will allow "
              "the notes to be viewed\nand kept open as the installation proceeds.\n"));
        panel_->RemoveNotesBox();
        panel_->GetViewButton()->Show();
    } else {
        panel_->GetInstruction()->SetLabel(
            _("Please review the following installation instructions,\nthen click Next to continue."));
        panel_->GetNotesBox()->SetValue(GetContext()->GetIntroFileText());
    }
    // The label text and the visible controls have changed since the panel was laid out in its
    // constructor, so it is arranged again before the page is fitted around it.
    panel_->Layout();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

void WizardPage_IntroFile::OnPageShown(wxWizardEvent& event)
{
    // With the focus on Next instead of the notes box, Return moves straight on.
    GetWizard()->GetNextButton()->SetFocus();
    event.Skip();
}
