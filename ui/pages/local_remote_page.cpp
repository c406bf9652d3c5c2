#include "ui/pages/local_remote_page.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "ui/shared/header_band.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(Wizard_Panel_Local_Remote, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_Local_Remote, WizardFlowPage);

namespace {
const int kHeaderId = 10026;
const int kChoicePanelId = 10025;
const int kRemoteId = 10004;
const int kLocalId = 10005;
} // namespace

Wizard_Panel_Local_Remote::Wizard_Panel_Local_Remote(wxWindow* parent, const CPackageInfo* package, wxWindowID id)
    : wxPanel()
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(parent, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header_ = new Wizard_Intro_Panel(this, kHeaderId, package);
    header_->SetTitles(_("Installation Type"), _("Choose whether to perform a local or remote installation"));
    column->Add(header_, 0, wxEXPAND | wxALL, FromDIP(5));
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, FromDIP(5));
    column->Add(FromDIP(5), FromDIP(5), 0, wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(60));
    auto* choices = new wxPanel(this, kChoicePanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    auto* choiceColumn = new wxBoxSizer(wxVERTICAL);
    choices->SetSizer(choiceColumn);
    remote_ = new wxRadioButton(choices, kRemoteId, _("Install to a remote machine"), wxDefaultPosition,
                                wxDefaultSize, wxRB_GROUP);
    local_ = new wxRadioButton(choices, kLocalId, _("Install to this machine"));
    // Meant to open with no choice made; GTK keeps one button of a group on and ignores clearing
    // it, so the remote button (first of the group) is on, which is what no choice would mean.
    remote_->SetValue(false);
    local_->SetValue(false);
    choiceColumn->Add(remote_, 0, wxBOTTOM, FromDIP(5));
    choiceColumn->Add(local_, 0, wxTOP, FromDIP(5));
    column->Add(choices, 0, wxLEFT, FromDIP(35));
    column->Add(FromDIP(5), FromDIP(15), 0, wxBOTTOM, FromDIP(100));
    column->Add(new wxStaticText(this, wxID_STATIC, _("Click Next to continue, or Cancel to exit this program.")), 0,
                wxLEFT, FromDIP(35));
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

WizardPage_Local_Remote::WizardPage_Local_Remote(MyWizard* wizard) : WizardFlowPage(wizard, kPageLocalRemote)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_Local_Remote(this, GetPackage());
    column->Add(panel_, 1, wxEXPAND);
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Local_Remote::OnPageChanged, this);
    Bind(wxEVT_WIZARD_BEFORE_PAGE_CHANGED, &WizardPage_Local_Remote::OnPageChanging, this);
}

// False both for "remote" and for no choice at all, so OnPageChanging stores true in both cases.
bool WizardPage_Local_Remote::IsHereMachine() const { return panel_->GetLocalButton()->GetValue(); }

void WizardPage_Local_Remote::OnPageChanged(wxWizardEvent& event)
{
    // Next is shared, and the licence page, for one, can leave it disabled.
    GetWizard()->GetNextButton()->Enable();
    event.Skip();
}

// Before the flow is asked where to go: the choice is the context's remote flag from now on.
void WizardPage_Local_Remote::OnPageChanging(wxWizardEvent& event)
{
    GetContext()->SetRemote(!IsHereMachine());
    event.Skip();
}
