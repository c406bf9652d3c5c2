#include "ui/pages/review_page.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "package/install_target.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"
#include "ui/wizard/my_wizard.h"

// Dynamic class information lets wxWidgets create the panel by class name: default constructor
// first, Create afterwards.
wxIMPLEMENT_DYNAMIC_CLASS(Wizard_Panel_Review, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_Review, WizardFlowPage);

namespace {
const int kHeaderId = 10001;
const int kSummaryId = 10049;

wxString YesNo(bool value) { return value ? _("yes") : _("no"); }
} // namespace

// Eight stars whatever the length, so the text doesn't show how long the password is; an empty
// password stays empty and so can be told apart.
wxString PasswordMask(const wxString& password) { return password.empty() ? wxString() : wxString("********"); }

wxString BuildInstallSummary(const CInstallerContext& context)
{
    const ServerCaps caps = context.GetServerCaps();
    const bool remote = context.IsRemote();
    const InstallTarget target = context.MakeTarget();
    wxString text = _("Installation type:\n");
    text += "\t";
    text += remote ? _("Remote install") : _("Local install");
    text += "\n\n";
    if (remote) {
        text += _("FTP settings:\n");
        // Host "web1" with port 21 shows as "web1:21".
        text += _("\tHost:\t\t") + EngineToField(target.ftpHost) + ":" + wxString::Format("%d", target.ftpPort) + "\n";
        text += _("\tUser:\t\t") + EngineToField(target.ftpUser) + "\n";
        text += _("\tPassword:\t") + PasswordMask(context.GetFtpPassword()) + "\n";
        // The two parts are joined as they stand, so the slash between them has to come from one
        // of them.
        text += _("\tDirectory:\t\t") + EngineToField(target.ftpFolder + target.packageFolder) + "\n\n";
        text += _("FTP Server Attributes:\n");
        text += _("\tSet Permissions:\t") + YesNo(caps.chmodWorks) + "\n\n";
    } else {
        text += _("Destination Location:\n");
        text += "\t" + EngineToField(target.localDir + target.packageFolder) + "\n\n";
    }
    // Separate from the branch above: a local install that uses a web server gets both sections.
    if (context.UsesWebServer()) {
        text += _("HTTP Settings:\n");
        text += _("\tDirectory URL:\t") + EngineToField(target.GetWebUrlNoLogin()) + "\n\n";
        text += _("Web Server Attributes:\n");
        text += _("\tServer Software:\t") + BytesToField(caps.serverSoftware) + "\n" + "\n";
        text += _("Server PHP Attributes:\n");
        text += _("\tPHP Version:\t") + wxString::Format("%i.%i.%i\n", caps.phpMajor, caps.phpMinor, caps.phpRelease);
        text += _("\tExt Folder:\t") + BytesToField(caps.extensionDir) + "\n";
        text += _("\tKorvane Loaders\n\tInstalled:\t\t");
        if (caps.loadersPresent) {
            text += wxString::Format("%i.%i\n", caps.loaderMajor, caps.loaderMinor);
            // Negated: loaders already loaded show "no", loaders that are present but not loaded
            // show "yes".
            text += _("\tRun-time Loading:\t") + YesNo(!caps.loadersLoaded);
        } else {
            // No line end here; the one added after the branch finishes the line. When loaders are
            // present it makes an empty line instead.
            text += _("no");
        }
        text += "\n";
    }
    return text;
}

Wizard_Panel_Review::Wizard_Panel_Review(wxWindow* parent, const CPackageInfo* package, wxWindowID id)
{
    Create(parent, package, id);
}

bool Wizard_Panel_Review::Create(wxWindow* parent, const CPackageInfo* package, wxWindowID id)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxPanel::Create(parent, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER, "panel"))
        return false;
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header_ = new Wizard_Intro_Panel(this, kHeaderId, package);
    header_->SetTitles(_("Ready to Install"), _("Installation may now proceed"));
    column->Add(header_, 0, wxEXPAND);
    column->Add(new wxStaticLine(this, wxID_STATIC), 0, wxEXPAND);
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, FromDIP(5));
    column->Add(new wxStaticText(this, wxID_STATIC, _("Click Back to make changes, or Install to begin installation.")),
                0, wxALL, FromDIP(5));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 1, wxEXPAND | wxBOTTOM, FromDIP(10));
    summary_ = new wxTextCtrl(this, kSummaryId, wxString(), wxDefaultPosition, wxDefaultSize,
                              wxTE_MULTILINE | wxTE_READONLY);
    summary_->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_MENU));
    row->Add(summary_, 1, wxEXPAND | wxALL, FromDIP(5));
    GetSizer()->Fit(this);
    Centre();
    return true;
}

WizardPage_Review::WizardPage_Review(MyWizard* wizard) : WizardFlowPage(wizard, kPageReview)
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_Review(this, GetPackage());
    column->Add(panel_, 1, wxGROW);
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Review::BuildSummary, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_Review::OnPageChanging, this);
}

void WizardPage_Review::BuildSummary(wxWizardEvent& event)
{
    GetWizard()->GetNextButton()->SetLabel(_("Install"));
    panel_->GetSummaryBox()->SetValue(BuildInstallSummary(*GetContext()));
    event.Skip();
}

void WizardPage_Review::OnPageChanging(wxWizardEvent& event)
{
    // Only on the way back. Without it the page before could still show "Install" on its Next
    // button.
    if (!event.GetDirection())
        GetWizard()->GetNextButton()->SetLabel(GetWizard()->NextLabel());
    event.Skip();
}
