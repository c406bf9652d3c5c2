#include "ui/pages/license_page.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "ui/shared/header_band.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(Wizard_Panel_License, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_License, WizardFlowPage);

namespace {
const int kHeaderId = 10017;
const int kLicenceTextId = 10021;
const int kChoicePanelId = 10024;
const int kAcceptId = 10000;
const int kDeclineId = 10001;

// The licence page takes the focus to its selected button the first time it is shown only.
bool g_licenceFocusGiven = false;
} // namespace

Wizard_Panel_License::Wizard_Panel_License(wxWindow* parent, MyWizard* wizard, wxWindowID id)
    : wxPanel(), wizard_(wizard)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, wxDefaultPosition, wxSize(100, 80), wxNO_BORDER | wxTAB_TRAVERSAL, "panel");
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header_ = new Wizard_Intro_Panel(this, kHeaderId, wizard->GetPackage());
    column->Add(header_, 0, wxEXPAND);
    column->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND);
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, FromDIP(5));
    auto* prompt = new wxStaticText(this, wxID_STATIC,
                                    _("Please read the following License Agreement. You must agree to the terms "
                                      "before continuing."));
    prompt->Wrap(FromDIP(420));
    column->Add(prompt, 0, wxLEFT | wxRIGHT, FromDIP(35));
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, FromDIP(5));
    licence_ = new wxTextCtrl(this, kLicenceTextId, wxString(), wxDefaultPosition, wxSize(-1, FromDIP(160)),
                              wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxSUNKEN_BORDER);
    column->Add(licence_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(35));
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, 1);
    auto* choices = new wxPanel(this, kChoicePanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* choiceColumn = new wxBoxSizer(wxVERTICAL);
    choices->SetSizer(choiceColumn);
    accept_ = new wxRadioButton(choices, kAcceptId, _("I accept the agreement"), wxDefaultPosition, wxDefaultSize,
                                wxRB_GROUP);
    decline_ = new wxRadioButton(choices, kDeclineId, _("I do not accept the agreement"));
    decline_->SetValue(true);
    choiceColumn->Add(accept_, 0, wxALL, FromDIP(2));
    choiceColumn->Add(decline_, 0, wxALL, FromDIP(2));
    column->Add(choices, 0, wxEXPAND | wxLEFT, FromDIP(35));
    header_->SetTitles(_("License Agreement"), _("Please read the following information before continuing"));

    accept_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { wizard_->GetNextButton()->Enable(); });
    decline_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { wizard_->GetNextButton()->Disable(); });
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

WizardPage_License::WizardPage_License(MyWizard* wizard) : WizardFlowPage(wizard, kPageLicense)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_License(this, wizard);
    column->Add(panel_, 1, wxGROW);
    panel_->GetLicenceText()->SetValue(GetContext()->GetLicenseText());
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_License::OnPageChanged, this);
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &WizardPage_License::OnPageShown, this);
}

void WizardPage_License::OnPageChanged(wxWizardEvent& event)
{
    // Disabled at the first visit, as decline is preselected; after accepting and coming back it
    // is enabled at once.
    GetWizard()->GetNextButton()->Enable(panel_->GetAccept()->GetValue());
    event.Skip();
}

// The toolkit gives the page the focus after the change; the first showing moves it on to the
// selected choice.
void WizardPage_License::OnPageShown(wxWizardEvent& event)
{
    // The flag belongs to the process, not the page, so a second wizard in the same run gets no
    // such focus move.
    if (!g_licenceFocusGiven) {
        g_licenceFocusGiven = true;
        panel_->GetDecline()->SetFocus();
    }
    event.Skip();
}
