#include "ui/pages/done_page.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/intl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "package/install_target.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/private_temp_folders.h"
#include "package/text_bytes.h"
#include "platform/shell_open.h"
#include "ui/shared/context_state_store.h"
#include "ui/shared/field_text.h"
#include "ui/shared/install_events.h"
#include "ui/shared/side_image.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(WizardPage_Done, WizardFlowPage);

namespace {
const int kPanelId = 10059;
const int kReadmeId = 10060;
const int kConfigureId = 10074;

} // namespace

std::string WriteReadmeCopy(const std::string& bytes, PrivateTempFolders& folders)
{
    std::string folder;
    if (!folders.Make("installer-readme", folder))
        return std::string();
    for (int n = 0; n < 10; ++n) {
        const std::string path = folder + "/Installer-Readme-" + std::to_string(n) + ".txt";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            continue;
        const bool written = WriteAllBytes(fd, bytes);
        close(fd);
        if (written)
            return path;
        unlink(path.c_str());
    }
    return std::string();
}

WizardPage_Done::WizardPage_Done(MyWizard* wizard) : WizardFlowPage(wizard, kPageDone)
{
    CreateControls();
    GetSizer()->Fit(this);
    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Done::OnPageChanged, this);
    // Bound to the event before the page change, this handler does all the work of leaving the
    // page, not just the readme.
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_Done::WriteReadme, this);
    Bind(EVT_INSTALL_QUERY, &WizardPage_Done::OnQueryEvent, this);
}

void WizardPage_Done::CreateControls()
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    row->Add(new wxStaticBitmap(this, wxID_STATIC, MakeSideImage(GetPackage(), GetFont()), wxDefaultPosition,
                                wxSize(kSideImageWidth, kSideImageHeight), wxNO_BORDER),
             0);
    panel_ = new wxPanel(this, kPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    panel_->SetBackgroundColour(wxColour(255, 255, 255));
    row->Add(panel_, 1, wxEXPAND | wxALL, FromDIP(5));
    auto* column = new wxBoxSizer(wxVERTICAL);
    panel_->SetSizer(column);
    column->Add(FromDIP(5), FromDIP(10), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, FromDIP(5));
    title_ = new wxStaticText(panel_, wxID_STATIC, _("Install wizard Completed"));
    title_->SetBackgroundColour(*wxWHITE);
    title_->SetFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS));
    column->Add(title_, 0, wxEXPAND | wxLEFT, FromDIP(10));
    // This text stays in place when OnPageChanged finds nothing more specific to say, as after a
    // completed install with neither a configuration page to announce nor configuration files.
    message_ = new wxStaticText(panel_, wxID_STATIC,
                                _("This wizard has successfully completed all installation tasks.\n\nClick Finish to "
                                  "exit the wizard."));
    message_->SetBackgroundColour(*wxWHITE);
    column->Add(message_, 0, wxEXPAND | wxLEFT | wxTOP, FromDIP(10));
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, FromDIP(40));
    // No background of their own: on GTK 3 it hides the check mark (the panel is white anyway).
    readme_ = new wxCheckBox(panel_, kReadmeId, _("View Readme"));
    column->Add(readme_, 0, wxLEFT, FromDIP(80));
    column->Add(FromDIP(5), FromDIP(5));
    configure_ = new wxCheckBox(panel_, kConfigureId, _("Run Configuration Tool"));
    configure_->SetValue(true);
    column->Add(configure_, 0, wxLEFT | wxRIGHT, FromDIP(80));
}

wxString WizardPage_Done::PermissionNotice() const
{
    const CPackageInfo* package = GetPackage();
    // The notice needs all of these at once: a remote install, a server on which chmod does not
    // work, and a package that both wants the warning and lists permissions. Otherwise the empty
    // string tells the caller to show nothing.
    if (package == nullptr || !GetContext()->IsRemote() || GetContext()->GetServerCaps().chmodWorks ||
        !package->permsWarning || package->permissionPairs.empty())
        return wxString();
    wxString text = wxString(_("The FTP server does not support the setting\nof file or folder permissions.")) +
                    "\n\n" + _("The following permissions can be set manually\nin order to secure this product.") +
                    "\n\n" + _("Permissions are given in the format of the UNIX\n'chmod' command:") + "\n\n";
    for (const auto& pair : package->permissionPairs)
        text += BytesToField(pair.first) + " " + BytesToField(pair.second) + "\n";
    return text;
}

void WizardPage_Done::OnPageChanged(wxWizardEvent& event)
{
    MyWizard* wizard = GetWizard();
    CInstallerContext* context = GetContext();
    const CPackageInfo* package = GetPackage();
    const wxString name = wizard->GetCaption();
    const bool hasConfigFiles = package != nullptr && !package->configFiles.empty();
    wizard->GetCancelButton()->Disable();
    if (context->GetInstallMode() == InstallModeConfigure) {
        title_->SetLabel(_("Ready to Configure"));
        message_->SetLabel(wxString(_("Please click Finish to exit this wizard and configure the application.")) + "\n");
        readme_->Hide();
        configure_->Disable();
    } else {
        const wxString notice = PermissionNotice();
        if (!notice.empty())
            PostInstallQuery(this, 0, -1, notice);  // shown once the page is up
        if (wizard->installAborted) {
            title_->SetLabel(_("Installation Not Completed"));
            message_->SetLabel(wxString(_("A problem occured during installation.")) + "\n\n" +
                               _("You may run this installer again to complete the tasks.") + "\n");
            readme_->Hide();
            configure_->SetValue(false);
            configure_->Hide();
        } else {
            configure_->Show(hasConfigFiles);
            if (package != nullptr && !package->configPage.empty() && package->interactivePostInstall &&
                !package->postInstallAfterConfig) {
                wxString text = wxString(_("This wizard has successfully completed all installation tasks.")) + "\n\n";
                if (context->UsesWebServer())
                    text += FormatTranslated("Click Finish to configure %s.\n", name);
                else
                    text += FormatTranslated("You may need to run this installer again to complete configuration "
                                             "of %s using the target web server.\n",
                                             name);
                message_->SetLabel(text);
            } else if (hasConfigFiles) {
                message_->SetLabel(wxString(_("This wizard has successfully completed all installation tasks.")) +
                                   "\n" + _("The application must be configured before use.") + "\n\n" +
                                   FormatTranslated("Click Finish to exit the wizard and configure %s.", name) + "\n");
            }
            if (package == nullptr || package->readme.name.empty())
                readme_->Hide();
        }
    }
    // A run that ends here is remembered even when the wizard is closed some other way.
    SaveState();
    panel_->Layout();
    wizard->GetNextButton()->Enable();
    wizard->GetBackButton()->Disable();
    event.Skip();
}

void WizardPage_Done::SaveState()
{
    ContextStateStore store(*GetContext(), *GetPackage());
    store->Save();
}

void WizardPage_Done::WriteReadme(wxWizardEvent& event)
{
    MyWizard* wizard = GetWizard();
    CInstallerContext* context = GetContext();
    const CPackageInfo* package = GetPackage();
    const int mode = context->GetInstallMode();
    InstallStepFlags flags = context->GetStepFlags();
    if (wizard->installAborted) {
        SaveState();
        event.Skip();
        return;
    }
    const bool hasConfigFiles = package != nullptr && !package->configFiles.empty();
    if (event.GetDirection() && hasConfigFiles && configure_->GetValue() && wizard->runConfigurator != nullptr)
        *wizard->runConfigurator = true;

    const std::string readme = context->GetReadmeBytes();
    if (!readme.empty() && readme_->IsShown() && readme_->GetValue()) {
        const std::string path = WriteReadmeCopy(readme, context->GetTemporaryCopies());
        if (!path.empty())
            ShellOpen(path);
        else
            context->Log("The readme could not be written to a temporary file.\n");
    }

    if (package != nullptr && package->interactivePostInstall && !package->postInstallAfterConfig) {
        const InstallTarget target = MakeInstallTarget(*context);
        wxString url = target.GetWebUrlNoLogin();
        if (!target.packageFolder.empty())
            url += EscapeUrlPath(target.packageFolder) + "/";
        url += BytesToWx(package->configPage);
        const wxString locale = context->GetLocaleName();
        if (!locale.empty())
            url += "?locale=" + locale;
        if (!package->configPage.empty() && context->UsesWebServer() &&
            (mode == InstallModeFresh || mode == InstallModeContinue)) {
            // The stage counts as reached only when the page could be opened.
            if (ShellOpen(WxToBytes(url)))
                flags.post_install_script = true;
        }
    }
    context->SetStepFlags(flags);
    SaveState();
    event.Skip();
}

void WizardPage_Done::OnQueryEvent(InstallQueryEvent& event)
{
    // The event ends with this call, but the message may have to wait until the wizard is free, so
    // the deferred call keeps its own copy. It enters this method again and repeats the busy test.
    InstallQueryEvent copy(event);
    if (GetWizard()->DeferIfBusy([this, copy]() mutable { OnQueryEvent(copy); }))
        return;
    GetWizard()->ShowMessage(this, event.text, wxOK | wxICON_EXCLAMATION, GetWizard()->GetCaption() + " Setup");
}
