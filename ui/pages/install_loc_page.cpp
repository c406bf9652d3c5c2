/*
 * Turns one press of Next into two passes: the first checks the typed folder, vetoes the page
 * change and starts the check job; the job's good answer presses Next again, and that press goes
 * through. The panel holds the controls and passes clicks and edits to the page, which keeps the
 * state in checkStarted_, checkFailed_ and packageDamaged_. The job reports through a sink that
 * turns its answers into events for the page. ResetState makes the page ready for another check,
 * so it runs on arrival and after each failure.
 */
#include "ui/pages/install_loc_page.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/wizard.h>

#include "engine/context/install_step_code.h"
#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "package/package_info.h"
#include "package/path_functions.h"
#include "package/text_bytes.h"
#include "ui/dialogs/package_folder_dialog.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"
#include "ui/shared/install_events.h"
#include "ui/shared/page_controls.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(Wizard_Panel_Install_Loc, wxPanel);
wxIMPLEMENT_CLASS(WizardPage_Install_Loc, WizardFlowPage);

namespace {
const int kHeaderId = 10001;
const int kChangeId = 10000;
const int kFolderId = 10002;
const int kBrowseId = 10005;
// The sink's query codes: a failed check, and a package that can never install.
const int kQueryCheckFailed = 0;
const int kQueryPackageDamaged = 1;

// stat follows symbolic links, so a link to a folder counts as a folder. A plain file, a missing
// path and a path that can't be examined all answer false alike.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
} // namespace

// The check job's reports: only its result and its failure reach the page.
class WizardPage_Install_Loc::CheckSink : public ServerCheckSink {
public:
    // Holds a plain pointer and owns nothing. The page creates the sink and deletes it in its
    // destructor, so the pointer stays good for the sink's whole life.
    explicit CheckSink(wxEvtHandler* page) : page_(page) {}
    void OnCheckStep(int) override {}
    // The flag isn't passed on: the page takes this event as a good answer and learns of failures
    // from the query events alone.
    void OnCheckResult(bool) override { PostInstallFinished(page_, StepCode::FinishedCheck, wxString()); }
    void OnCheckFailed(int, int, const wxString& text) override
    {
        PostInstallQuery(page_, kQueryCheckFailed, -1, text);
    }
    void OnPackageDamaged(const wxString& text) override { PostInstallQuery(page_, kQueryPackageDamaged, -1, text); }
    void OnUtilityFilesUploaded() override {}

private:
    wxEvtHandler* page_;
};

// --- Panel ---------------------------------------------------------------------------------------

Wizard_Panel_Install_Loc::Wizard_Panel_Install_Loc(WizardPage_Install_Loc* page, wxWindowID id)
    : wxPanel(), page_(page)
{
    // Stops command events from climbing past the panel, although the handlers below call Skip.
    // The panel is made in two steps so that the flag is in place before the window exists.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    Create(page, id, wxDefaultPosition, wxSize(100, 80), wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    header_ = new Wizard_Intro_Panel(this, kHeaderId, page->GetPackage());
    header_->SetTitles(_("Specify Install Location"), _("Where should the files be installed?"));
    column->Add(header_, 0, wxEXPAND | wxALL, FromDIP(5));
    column->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxALL, FromDIP(5));
    column->Add(FromDIP(5), FromDIP(5), 0, wxALL, FromDIP(15));

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, _("Install location on this computer"));
    column->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, FromDIP(5));
    // The controls of the group are children of the static box, not of the panel, so they are
    // placed and destroyed with it.
    wxWindow* boxWindow = box->GetStaticBox();
    locationRow_ = new wxBoxSizer(wxHORIZONTAL);
    box->Add(locationRow_, 1, wxEXPAND);
    information_ = new wxStaticText(boxWindow, wxID_STATIC, wxString());
    locationRow_->Add(information_, 1, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));
    change_ = new wxButton(boxWindow, kChangeId, _("Change"));
    locationRow_->Add(change_, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));

    auto* grid = new wxFlexGridSizer(2, 2, FromDIP(8), FromDIP(3));
    grid->AddGrowableCol(1);
    box->Add(grid, 0, wxEXPAND | wxALL, FromDIP(5));
    folderLabel_ = new wxStaticText(boxWindow, wxID_STATIC, wxString());
    grid->Add(folderLabel_, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    folderRow_ = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(folderRow_, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
    folder_ = new wxTextCtrl(boxWindow, kFolderId, wxString(), wxDefaultPosition, FromDIP(wxSize(120, -1)));
    folderRow_->Add(folder_, 1, wxALIGN_CENTER_VERTICAL);
    browse_ = new wxButton(boxWindow, kBrowseId, _("Browse"));
    folderRow_->Add(browse_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(5));
    box->Add(FromDIP(5), FromDIP(5));

    change_->Bind(wxEVT_BUTTON, &Wizard_Panel_Install_Loc::OnChangeClick, this);
    folder_->Bind(wxEVT_TEXT, &Wizard_Panel_Install_Loc::OnFolderTextUpdated, this);
    browse_->Bind(wxEVT_BUTTON, &Wizard_Panel_Install_Loc::OnBrowseClick, this);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

// Labels and the Change button alter their size or visibility after construction; without a new
// layout the rows would keep their old widths.
void Wizard_Panel_Install_Loc::LayOutRows()
{
    Layout();
}

void Wizard_Panel_Install_Loc::OnChangeClick(wxCommandEvent& event)
{
    MyWizard::BoxScope box(*page_->GetWizard());
    // The dialog works on the context, not on the labels, so the text is read from there again
    // afterwards, whether or not the name was changed.
    ChangePackageFolderName(this, *page_->GetContext());
    page_->ShowLocationText();
    event.Skip();
}

// Runs for typed text and for SetValue from the folder chooser, but not for ChangeValue. That is
// why ResetState, which uses ChangeValue, calls UpdateNextButton itself.
void Wizard_Panel_Install_Loc::OnFolderTextUpdated(wxCommandEvent& event)
{
    page_->UpdateNextButton();
    event.Skip();
}

void Wizard_Panel_Install_Loc::OnBrowseClick(wxCommandEvent& event)
{
    MyWizard::BoxScope box(*page_->GetWizard());
    wxDirDialog chooser(this, "Select a directory", wxString(), wxDD_NEW_DIR_BUTTON);
    // A cancelled chooser leaves the field as it was. SetValue sends a text event, so Next is
    // judged again for the picked folder.
    if (chooser.ShowModal() == wxID_OK)
        folder_->SetValue(chooser.GetPath());
    event.Skip();
}

// --- Page ----------------------------------------------------------------------------------------

WizardPage_Install_Loc::WizardPage_Install_Loc(MyWizard* wizard)
    : WizardFlowPage(wizard, kPageInstallLoc), checkSink_(new CheckSink(this))
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    panel_ = new Wizard_Panel_Install_Loc(this);
    column->Add(panel_, 1, wxEXPAND | wxALL, 0);
    GetSizer()->Fit(this);
    // Writes into the panel's labels, so it can only run once the panel exists.
    ShowLocationText();

    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Install_Loc::OnPageChanged, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_Install_Loc::OnPageChanging, this);
    Bind(wxEVT_WIZARD_PAGE_SHOWN, &WizardPage_Install_Loc::OnPageShown, this);
    Bind(EVT_INSTALL_FINISHED, &WizardPage_Install_Loc::OnFinishedEvent, this);
    Bind(EVT_INSTALL_QUERY, &WizardPage_Install_Loc::OnQueryEvent, this);
}

WizardPage_Install_Loc::~WizardPage_Install_Loc()
{
    // The wizard has joined every worker by now; none holds the sink.
    delete checkSink_;
}

// Picks the wording by whether the context has a package folder name. With the name "shop" the
// page says that a folder 'shop' will be created inside the chosen one; with no name it says that
// the files go straight into the chosen folder.
void WizardPage_Install_Loc::ShowLocationText()
{
    const wxString name = EngineToField(GetContext()->GetPackageFolderName());
    // No package at all counts as a package without a default name.
    const bool defaultEmpty = GetPackage() == nullptr || GetPackage()->GetDefaultFolderName().empty();
    if (!name.empty()) {
        panel_->GetInformationText()->SetLabel(
            FormatTranslated("This installer will create an install folder called '%s'", name));
        panel_->GetFolderLabel()->SetLabel(_("Create install folder in:"));
    } else {
        panel_->GetFolderLabel()->SetLabel(_("Save files into folder:"));
        panel_->GetInformationText()->SetLabel(
            _("This installer will save files and folders into the location specified below."));
        // An empty name hides Change only if the package has no default either. With a default
        // behind it the button may stay, so a name can still be given.
        if (defaultEmpty)
            changeHidden_ = true;
    }
    if (GetPackage() == nullptr || !GetPackage()->folderNameChangeable)
        changeHidden_ = true;
    if (changeHidden_)
        panel_->GetChangeButton()->Hide();  // once hidden it stays hidden
    panel_->LayOutRows();
}

// Tests only that there is some text and that the package isn't known to be damaged. Whether the
// text names a usable folder is decided in OnPageChanging.
void WizardPage_Install_Loc::UpdateNextButton()
{
    GetWizard()->GetNextButton()->Enable(!packageDamaged_ && !panel_->GetFolderField()->GetValue().empty());
}

void WizardPage_Install_Loc::ResetState()
{
    wxTextCtrl* field = panel_->GetFolderField();
    const int mode = GetContext()->GetInstallMode();
    const bool fixed = mode == InstallModeContinue || mode == InstallModeConfigure;
    // A remembered installation keeps its folder; a fresh install may choose one again.
    SetFieldEditable(field, !fixed);
    // From here on a late finished event is ignored by OnFinishedEvent, and the next forward press
    // starts a new check. checkFailed_ is left alone; OnPageChanging clears it when that check
    // starts.
    checkStarted_ = false;
    // OnPageChanging has already stored the typed folder in the context, so after a failed check
    // the user gets that folder back to correct.
    field->ChangeValue(EngineToField(GetContext()->GetLocalDir()));
    GetWizard()->GetBackButton()->Enable();
    GetWizard()->GetCancelButton()->Enable();
    UpdateNextButton();
}

void WizardPage_Install_Loc::OnPageChanged(wxWizardEvent& event)
{
    packageDamaged_ = false;  // a later check tells it again, without reading the package again
    // Has to follow the line above: ResetState ends by setting Next from packageDamaged_.
    ResetState();
    ShowLocationText();
    event.Skip();
}

// Typing goes into the folder field at once.
void WizardPage_Install_Loc::OnPageShown(wxWizardEvent& event)
{
    panel_->GetFolderField()->SetFocus();
    event.Skip();
}

// For "/srv/app/" the search starts behind the leading slash and gives "/srv", then "/srv/app",
// and stops because nothing follows the last slash. An empty string gives no level and returns
// true. Levels already made stay when a later one fails.
bool WizardPage_Install_Loc::MakeFolderLevels(const std::string& folder)
{
    // Every prefix that ends before a "/" is one level, the whole folder the last.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string level = slash == std::string::npos ? folder : folder.substr(0, slash);
        if (!level.empty() && level != "/") {
            errno = 0;
            // Tries to create first and looks afterwards, so a level that is already there, or
            // that another process makes at this moment, shows up as EEXIST and is accepted if it
            // is a folder. The mode is still reduced by the process's umask.
            const bool made = mkdir(level.c_str(), 0755) == 0;
            if (!made && !(errno == EEXIST && IsFolder(level))) {
                // EEXIST at this point means that something other than a folder has the name, so
                // ENOTDIR gives the truer reason. The value is saved because the calls below may
                // change errno.
                const int error = errno == EEXIST ? ENOTDIR : errno;
                const wxString text = wxString(_("Unable to create folder:\n")) + EngineToField(BytesToWx(level)) +
                                      "\n" + wxString::FromUTF8(strerror(error));
                // The log gets the untranslated wording, the user the translated one.
                GetContext()->Log(wxString("MKDIR failed:\nUnable to create folder:\n") + BytesToWx(level) + "\n" +
                                  BytesToWx(strerror(error)) + "\n");
                ShowCheckMessage(text);
                return false;
            }
        }
        if (slash == std::string::npos || slash + 1 >= folder.size())
            break;
    }
    return true;
}

void WizardPage_Install_Loc::ShowCheckMessage(const wxString& text)
{
    GetWizard()->ShowMessage(this, text + "\n\n" + _("Please check settings then click Next to try again."),
                             wxOK | wxICON_EXCLAMATION);
}

void WizardPage_Install_Loc::OnPageChanging(wxWizardEvent& event)
{
    CInstallerContext* context = GetContext();
    wxString folder = FieldToEngine(TrimPrintable(panel_->GetFolderField()->GetValue()));
    // The closing slash lets a package folder name be appended directly: "/srv/app" is stored as
    // "/srv/app/". An empty field stays empty.
    if (!folder.empty() && !folder.EndsWith("/"))
        folder += "/";
    context->SetLocalDir(folder);  // for every change, backwards too
    if (!event.GetDirection()) {
        event.Skip();
        return;
    }
    // A continued installation whose work folder path is empty gets a new name before the check
    // job starts.
    if (context->GetInstallMode() == InstallModeContinue && context->GetWorkFolderPath(false).empty())
        context->NewWorkFolderName();
    // The second pass, pressed by OnFinishedEvent: the folder has been checked, so the page change
    // is let through.
    if (checkStarted_) {
        event.Skip();
        return;
    }
    const std::string bytes = WxToBytes(folder);
    if (IsRelativePath(bytes)) {
        GetWizard()->ShowMessage(this, _("Please enter an absolute path."), wxOK | wxICON_EXCLAMATION);
        event.Veto();
        return;
    }
    if (!IsFolder(bytes)) {
        const wxString question = FormatTranslated("%s does not exist.\n", EngineToField(folder)) +
                                  _("Would you like to create this folder?");
        // The order of the two tests matters: nothing is created before the user says Yes.
        // MakeFolderLevels has told its own failure, so here the change is only vetoed.
        if (GetWizard()->ShowMessage(this, question, wxYES_NO | wxICON_QUESTION) != wxID_YES ||
            !MakeFolderLevels(bytes)) {
            event.Veto();
            return;
        }
    }
    // Both flags are set before the job starts, because the handlers of its reports read them.
    checkStarted_ = true;
    checkFailed_ = false;
    EnableWizardButtons(GetWizard(), false);
    event.Veto();
    // SetLocalDir has run above, so the key describes the folder just entered. After a Yes for
    // "/srv/a/", a change to "/srv/b/" withdraws the consent, while a retry with "/srv/a/" and the
    // same package folder name keeps it.
    if (PlaceKey() != clashAcceptedFor_)  // a Yes holds only for the files it was asked about
        context->SetCheckFlag(kCheckClashAccepted, false);
    context->StartFtpCheck(checkSink_);
}

// The line break keeps the parts apart: "/a/" with "b/c" and "/a/b/" with "c" join to the same
// path but give different keys. It also means that a key is never empty, so the initial empty
// clashAcceptedFor_ matches none.
wxString WizardPage_Install_Loc::PlaceKey() const
{
    return GetContext()->GetLocalDir() + "\n" + GetContext()->GetPackageFolderName();
}

void WizardPage_Install_Loc::OnFinishedEvent(InstallFinishedEvent& event)
{
    if (event.code != StepCode::FinishedCheck)
        return;
    // The deferred call may run after this handler has returned and its event is gone, so the
    // closure carries a copy.
    InstallFinishedEvent copy(event);
    if (GetWizard()->DeferIfBusy([this, copy]() mutable { OnFinishedEvent(copy); }))
        return;
    if (!checkStarted_ || checkFailed_ || !IsCurrent())
        return;  // a failed check never moves on
    // Undoes the disabling done in OnPageChanging before Next is pressed from code.
    EnableWizardButtons(GetWizard(), true);
    PressWizardButton(GetWizard(), this);
}

void WizardPage_Install_Loc::OnQueryEvent(InstallQueryEvent& event)
{
    InstallQueryEvent copy(event);
    if (GetWizard()->DeferIfBusy([this, copy]() mutable { OnQueryEvent(copy); }))
        return;
    // A clash is known by its text, not by its code, so this test comes before the code is looked
    // at.
    if (event.text == "CAPS:CLASH") {  // files of the user's are in the package folder
        const wxString question = LocalFolderClashQuestion(EngineToField(GetContext()->GetLocalDir()),
                                                           EngineToField(GetContext()->GetPackageFolderName()));
        // Return keeps the user's files: going on over them is a choice made on purpose.
        if (GetWizard()->ShowMessage(this, question, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION) == wxID_YES &&
            IsCurrent()) {
            // The flag has to be set before the job starts again. checkStarted_ is still true, so
            // a good answer to this second run moves the page on as usual.
            GetContext()->SetCheckFlag(kCheckClashAccepted, true);
            clashAcceptedFor_ = PlaceKey();
            GetContext()->StartFtpCheck(checkSink_);
            return;
        }
        checkFailed_ = true;
        ResetState();
        return;
    }
    // Set before the message is shown, because a modal dialog handles events while it is open and
    // a finished event must not move the page on.
    checkFailed_ = true;
    if (event.code == kQueryPackageDamaged) {
        // Nothing on this page can help, so the message asks for nothing here.
        packageDamaged_ = true;
        GetWizard()->ShowMessage(this, event.text, wxOK | wxICON_EXCLAMATION);
    } else {
        ShowCheckMessage(event.text);
    }
    // Comes last, since it sets Next from packageDamaged_ and makes the field ready for another
    // try.
    ResetState();
}
