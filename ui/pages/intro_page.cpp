/*
 * Greets the user and, when earlier installations of the package are remembered, offers to
 * continue or configure one of them. The list is filled on the first forward arrival; if it offers
 * nothing, the option buttons are destroyed and only the welcome stays. A choice first affects
 * only the Next button, and OnBeforeLeave carries it into the context when the page is left
 * forwards. Three maps keep each row's target, folder and whether it can be continued, keyed by
 * the row's item data and not by its position. The pointers to the option buttons become null once
 * a button is destroyed.
 */
#include "ui/pages/intro_page.h"

#include <algorithm>
#include <wx/button.h>
#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/wizard.h>

#include "engine/context/installer_context.h"
#include "engine/context/step_options.h"
#include "package/package_info.h"
#include "ui/shared/context_state_store.h"
#include "ui/shared/field_text.h"
#include "ui/shared/side_image.h"
#include "ui/shared/text_format.h"
#include "ui/wizard/my_wizard.h"

wxIMPLEMENT_CLASS(WizardPage_Intro, WizardFlowPage);

namespace {

const int kPanelId = 10002;
const int kListId = 10001;
const int kContinueId = 10062;
const int kFreshId = 10063;
const int kConfigureId = 10068;

// The stage word of a remembered installation, and whether it can still be continued.
wxString StageWord(const StepFlagArray& flags, bool& canContinue)
{
    // The tests below go from the furthest stage down. Flags 0, 2 and 3 set with 4 clear give
    // "installed", which can't be continued; 0 and 2 alone give "incomplete" and 0 alone
    // "uploaded", which both can.
    const bool uploaded = flags[0], verified = flags[2], scriptRun = flags[3], configured = flags[4];
    canContinue = false;
    if (verified && scriptRun && configured)
        return _("configured");
    if (verified && scriptRun)
        return _("installed");
    canContinue = true;
    if (verified)
        return _("incomplete");
    return uploaded ? _("uploaded") : _("not uploaded");
}

} // namespace

WizardPage_Intro::WizardPage_Intro(MyWizard* wizard) : WizardFlowPage(wizard, kPageIntro)
{
    CreateControls();
    GetSizer()->Fit(this);
    // Without configuration files there is nothing to configure, so that option goes for good,
    // before its radio handler is bound.
    if (!PackageHasConfigFiles())
        DestroyOptionControl(configure_);
    panel_->Layout();
    GetSizer()->Fit(this);

    Bind(wxEVT_WIZARD_PAGE_CHANGED, &WizardPage_Intro::OnPageChanged, this);
    Bind(wxEVT_WIZARD_BEFORE_PAGE_CHANGED, &WizardPage_Intro::OnBeforeLeave, this);
    Bind(wxEVT_WIZARD_PAGE_CHANGING, &WizardPage_Intro::OnPageChanging, this);
    for (int id : {kFreshId, kConfigureId, kContinueId})
        Bind(wxEVT_RADIOBUTTON, &WizardPage_Intro::OnOptionSelected, this, id);
    // OnOptionSelected takes the base class wxCommandEvent, so radio buttons and list can share
    // it. Deselecting matters too: without a row, Next may have to go off.
    list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) { OnOptionSelected(event); });
    list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent& event) { OnOptionSelected(event); });
    list_->Bind(wxEVT_LIST_KEY_DOWN, &WizardPage_Intro::OnListKeyDown, this);
    list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, &WizardPage_Intro::OnRowActivated, this);
    // Skip lets the list handle its own resizing as well.
    list_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        FitColumns();
        event.Skip();
    });
}

void WizardPage_Intro::CreateControls()
{
    auto* pageSizer = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(pageSizer);
    auto* banner = new wxStaticBitmap(this, wxID_STATIC, MakeSideImage(GetPackage(), GetFont()), wxDefaultPosition,
                                      wxSize(kSideImageWidth, kSideImageHeight), wxNO_BORDER);
    pageSizer->Add(banner, 0);

    panel_ = new wxPanel(this, kPanelId, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    panel_->SetBackgroundColour(*wxWHITE);
    pageSizer->Add(panel_, 1, wxEXPAND | wxALL, FromDIP(5));
    panelSizer_ = new wxBoxSizer(wxVERTICAL);
    panel_->SetSizer(panelSizer_);

    const wxString name = GetWizard()->GetCaption();
    panelSizer_->Add(FromDIP(5), FromDIP(10));
    title_ = new wxStaticText(panel_, wxID_STATIC, FormatTranslated("Welcome to the %s\nInstallation Wizard", name));
    title_->SetFont(wxFontInfo(14).Family(wxFONTFAMILY_SWISS));
    title_->SetBackgroundColour(*wxWHITE);
    panelSizer_->Add(title_, 0, wxEXPAND | wxLEFT, FromDIP(10));
    welcome_ = new wxStaticText(panel_, wxID_STATIC, WelcomeText());
    welcome_->SetBackgroundColour(*wxWHITE);
    panelSizer_->Add(welcome_, 0, wxEXPAND | wxLEFT | wxTOP, FromDIP(10));
    panelSizer_->Add(FromDIP(5), FromDIP(5));

    optionsSizer_ = new wxBoxSizer(wxVERTICAL);
    panelSizer_->Add(optionsSizer_, 0, wxLEFT, FromDIP(10));
    // wxRB_GROUP opens the group and the two buttons after it join, so choosing one clears the
    // others.
    fresh_ = new wxRadioButton(panel_, kFreshId, _("Fresh install"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    configure_ = new wxRadioButton(panel_, kConfigureId, _("Configure previous install"));
    continue_ = new wxRadioButton(panel_, kContinueId, _("Continue previous install"));
    // GTK draws radio buttons on their parent's white (a colour of their own would hide the dot).
    for (wxRadioButton* button : {fresh_, configure_, continue_})
        optionsSizer_->Add(button, 0, wxLEFT | wxTOP | wxBOTTOM, FromDIP(5));
    fresh_->SetValue(true);

    listSizer_ = new wxBoxSizer(wxVERTICAL);
    panelSizer_->Add(listSizer_, 1, wxLEFT | wxEXPAND, FromDIP(20));
    listLabel_ = new wxStaticText(panel_, wxID_STATIC, _("Select previous installation"));
    listLabel_->SetBackgroundColour(*wxWHITE);
    listSizer_->Add(listLabel_, 0);
    list_ = new wxListCtrl(panel_, kListId, wxDefaultPosition, FromDIP(wxSize(315, 100)), wxLC_REPORT | wxLC_SINGLE_SEL);
    listSizer_->Add(list_, 1, wxEXPAND | wxRIGHT, FromDIP(5));
    listSizer_->Add(FromDIP(5), FromDIP(5));
}

// Used when the page is built and again by ShowWelcomeOnly, since OnPageChanged may have put the
// text about previous installations in its place.
wxString WizardPage_Intro::WelcomeText() const
{
    return FormatTranslated("This wizard will install %s onto your local machine or a remote server.\n\nClick Next "
                            "to continue or Cancel to exit.\n",
                            GetWizard()->GetCaption());
}

bool WizardPage_Intro::PackageHasConfigFiles() const
{
    return GetPackage() != nullptr && !GetPackage()->configFiles.empty();
}

// Takes the member by reference, so that the member itself becomes null and the other methods can
// see that the option is gone. A second call does nothing.
void WizardPage_Intro::DestroyOptionControl(wxRadioButton*& control)
{
    if (control == nullptr)
        return;
    optionsSizer_->Detach(control);
    control->Destroy();
    control = nullptr;
}

// Destroyed buttons are passed over. Once ShowWelcomeOnly has removed all three, the answer is a
// fresh install.
int WizardPage_Intro::GetSelectedMode() const
{
    if (fresh_ != nullptr && fresh_->GetValue())
        return InstallModeFresh;
    if (continue_ != nullptr && continue_->GetValue())
        return InstallModeContinue;
    if (configure_ != nullptr && configure_->GetValue())
        return InstallModeConfigure;
    return InstallModeFresh;
}

// Returns the position in the list, or -1 when no row is selected. The list allows a single
// selection, so at most one row matches.
long WizardPage_Intro::GetSelectedRow() const
{
    long found = -1;
    for (long row = 0; row < list_->GetItemCount(); ++row)
        if (list_->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
            found = row;
    return found;
}

// The last argument is the mask of the states to change. The focus moves along with the selection,
// so the arrow keys go on from this row.
void WizardPage_Intro::SelectRow(long row)
{
    list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
}

// Looks the row up by its item data because positions shift: after row 1 of 0, 1 and 2 is deleted,
// the last row stands at position 1 but still carries 2. An invalid position gives an empty
// string.
wxString WizardPage_Intro::GetRowTarget(long row) const
{
    if (row < 0 || row >= list_->GetItemCount())
        return wxString();
    auto found = rowTargets_.find(static_cast<long>(list_->GetItemData(row)));
    return found != rowTargets_.end() ? found->second : wxString();
}

WizardPageSlot WizardPage_Intro::NextSlot() const
{
    // The wizard's facts are overridden with what is chosen on the page right now, since
    // OnBeforeLeave records the choice only when the page is left.
    FlowFacts facts = GetWizard()->CurrentFlowFacts();
    facts.mode = GetSelectedMode();
    facts.prevSelected = GetSelectedRow() >= 0;
    return FlowNext(kPageIntro, facts);
}

void WizardPage_Intro::OnPageChanged(wxWizardEvent& event)
{
    // The starting state for either direction; on the way back UpdateNextButton may switch Next
    // off again.
    GetWizard()->GetNextButton()->Enable();
    if (event.GetDirection() && !filled_) {
        // The list is filled once, when the wizard starts on this page.
        filled_ = true;
        ContextStateStore store(*GetContext(), *GetPackage());
        nothingOffered_ = true;
        // Saved targets alone aren't enough: filling the list also returns false when none of its
        // rows can be continued or configured.
        if (store->HasSavedTargets() && FillPreviousInstallList()) {
            nothingOffered_ = false;
            welcome_->SetLabel(wxString(_("A previous installation of this package has been detected.\n")) +
                               _("Choose an option below to modify an existing installation or\ninstall a fresh "
                                 "copy.\n"));
            fresh_->SetValue(true);
        }
        if (nothingOffered_)
            ShowWelcomeOnly();
        panel_->Layout();
    } else if (!nothingOffered_) {
        UpdateNextButton();  // back on the page: the choice as it stands decides
    }
    event.Skip();
}

// The buttons aren't made again, and nothingOffered_ stays true, so a later return to the page
// leaves Next enabled. The list is only hidden, not destroyed, because GetSelectedRow still reads
// it.
void WizardPage_Intro::ShowWelcomeOnly()
{
    nothingOffered_ = true;
    welcome_->SetLabel(WelcomeText());
    DestroyOptionControl(configure_);
    DestroyOptionControl(continue_);
    DestroyOptionControl(fresh_);
    listLabel_->Hide();
    list_->Hide();
    panel_->Layout();
}

bool WizardPage_Intro::OffersSomething() const
{
    if (rowTargets_.empty())
        return false;
    // With configuration files a row of any stage is useful, as it can be configured. Without them
    // at least one row must still be open to continue.
    return PackageHasConfigFiles() ||
           std::any_of(rowContinues_.begin(), rowContinues_.end(), [](const auto& row) { return row.second; });
}

bool WizardPage_Intro::FillPreviousInstallList()
{
    // Stays true when no target could be read, so Continue is removed in that case as well.
    bool allComplete = true;
    ContextStateStore store(*GetContext(), *GetPackage());
    std::vector<wxString> groups;
    store->ListTargets(groups);
    list_->ClearAll();
    rowTargets_.clear();
    rowFolders_.clear();
    rowContinues_.clear();
    list_->InsertColumn(0, _("Domain"));
    list_->InsertColumn(1, _("Directory"));
    list_->InsertColumn(2, _("User"));
    list_->InsertColumn(3, _("Version (stage)"));
    long row = 0;
    for (const wxString& group : groups) {
        InstallTarget target;
        // A target that can't be read takes no row number, so the rows stay numbered without gaps.
        if (!store->ReadTarget(group, target))
            continue;
        const wxString version = store->ReadProductVersion();
        // Starts with all flags clear, so a flag that the store doesn't set counts as a step not
        // done.
        StepFlagArray flags{};
        store->ReadStepFlags(group, flags);
        rowTargets_[row] = group;
        bool canContinue = false;
        const wxString stage = StageWord(flags, canContinue);
        rowContinues_[row] = canContinue;
        if (canContinue)
            allComplete = false;
        if (target.remote) {
            list_->InsertItem(row, EngineToField(target.ftpHost));
            rowFolders_[row] = EngineToField(target.ftpFolder + target.packageFolder);
            list_->SetItem(row, 2, EngineToField(target.ftpUser));
        } else {
            list_->InsertItem(row, _("Local Install"));
            // Joined without a separator: the install location page stores its folder with the
            // closing slash.
            rowFolders_[row] = EngineToField(target.localDir + target.packageFolder);
            list_->SetItem(row, 2, wxString());
        }
        list_->SetItem(row, 1, rowFolders_[row]);
        list_->SetItem(row, 3, EngineToField(version) + " (" + stage + ")");
        // Stores the row's first position as its lasting key into the three maps; deleting other
        // rows doesn't change it.
        list_->SetItemData(row, row);
        ++row;
    }
    // With no row left to continue, the Continue option would lead nowhere.
    if (allComplete) {
        DestroyOptionControl(continue_);
        panel_->Layout();
    }
    FitColumns();
    return OffersSomething();
}

void WizardPage_Intro::FitColumns()
{
    // Size events can arrive before the columns have been inserted, and then there is nothing to
    // measure.
    if (list_->GetColumnCount() != 4)
        return;
    // Each column but the folder as wide as the wider of its header and its cells.
    auto needed = [this](int column) {
        // The list reports an automatic width only after it has been applied, so both kinds are
        // set in turn and read back. The final widths are set further down.
        list_->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        const int header = list_->GetColumnWidth(column);
        list_->SetColumnWidth(column, wxLIST_AUTOSIZE);
        return std::max(header, list_->GetColumnWidth(column));
    };
    const int domain = needed(0);
    const int user = std::max(needed(2), FromDIP(50));
    const int stage = needed(3);
    list_->SetColumnWidth(0, domain);
    list_->SetColumnWidth(2, user);
    list_->SetColumnWidth(3, stage);
    // The folder takes the rest, at least 80; a folder that does not fit loses its middle.
    const int folder = std::max(FromDIP(80), list_->GetClientSize().x - domain - user - stage - 1);
    // With 400 pixels inside the list and the other columns at 120, 60 and 110, the folder gets
    // 109. With 300 only 9 would be left, so at standard scaling it gets 80 and the columns are
    // wider than the list.
    list_->SetColumnWidth(1, folder);
    wxClientDC dc(list_);
    dc.SetFont(list_->GetFont());
    for (long row = 0; row < list_->GetItemCount(); ++row) {
        // Shortens from the full path kept in rowFolders_, not from the text in the cell, so a
        // wider list shows the middle again.
        const auto whole = rowFolders_.find(static_cast<long>(list_->GetItemData(row)));
        if (whole != rowFolders_.end())
            list_->SetItem(row, 1, wxControl::Ellipsize(whole->second, dc, wxELLIPSIZE_MIDDLE, folder - FromDIP(12)));
    }
}

void WizardPage_Intro::UpdateNextButton()
{
    list_->Enable();
    listLabel_->Enable();
    list_->SetBackgroundColour(*wxWHITE);
    const int mode = GetSelectedMode();
    const long row = GetSelectedRow();
    bool enable = false;
    if (mode == InstallModeFresh) {
        // A fresh install needs no row; the other two modes do.
        enable = true;
    } else if (row < 0) {
        enable = false;
    } else if (mode == InstallModeContinue) {
        ContextStateStore store(*GetContext(), *GetPackage());
        StepFlagArray flags{};
        store->ReadStepFlags(GetRowTarget(row), flags);
        // One clear flag of the three is enough: 0 and 2 set with 3 clear enables Next, all three
        // set keeps it off.
        enable = !(flags[0] && flags[2] && flags[3]);  // something is left to continue
    } else {
        enable = true;
    }
    GetWizard()->GetNextButton()->Enable(enable);
}

void WizardPage_Intro::OnOptionSelected(wxCommandEvent& event)
{
    // Tells OnBeforeLeave that the context has to be brought into line with the page.
    choiceChanged_ = true;
    UpdateNextButton();
    event.Skip();
}

void WizardPage_Intro::OnListKeyDown(wxListEvent& event)
{
    const int key = event.GetKeyCode();
    const long row = GetSelectedRow();
    if ((key != WXK_DELETE && key != WXK_BACK) || row < 0) {
        event.Skip();
        return;
    }
    {
        // The inner block ends this store's life before UpdateNextButton may open another one.
        ContextStateStore store(*GetContext(), *GetPackage());
        store->DeleteTarget(GetRowTarget(row));
    }
    // Read before DeleteItem, after which the same position belongs to the next row or to none.
    const long data = static_cast<long>(list_->GetItemData(row));
    rowTargets_.erase(data);
    rowFolders_.erase(data);
    rowContinues_.erase(data);
    list_->DeleteItem(row);
    choiceChanged_ = true;
    // If the deleted row was the last one of use, the page turns into the plain welcome, where a
    // fresh install is always possible.
    if (!OffersSomething()) {
        ShowWelcomeOnly();
        GetWizard()->GetNextButton()->Enable();
        return;
    }
    if (continue_ != nullptr &&
        std::none_of(rowContinues_.begin(), rowContinues_.end(), [](const auto& left) { return left.second; })) {
        // Another option is chosen before the selected button is destroyed, so the group isn't
        // left without a choice.
        if (continue_->GetValue())
            fresh_->SetValue(true);
        DestroyOptionControl(continue_);
        panel_->Layout();
    }
    const long count = list_->GetItemCount();
    // Selects the row that moved up, or the last one: after deleting position 2 of three rows, two
    // are left and position 1 is selected.
    if (count > 0)
        SelectRow(row < count ? row : count - 1);
    UpdateNextButton();
}

// Return on a row, or a double click: that row, and Next.
void WizardPage_Intro::OnRowActivated(wxListEvent& event)
{
    // The row is selected first, so that Next is judged for it. In Continue mode a row with
    // nothing left to do keeps Next off, and the activation then goes no further.
    SelectRow(event.GetIndex());
    UpdateNextButton();
    if (GetWizard()->GetNextButton()->IsEnabled())
        PressWizardButton(GetWizard(), this);
}

// What the choice changes in the context, once per change of choice, as the page is left forward.
void WizardPage_Intro::OnBeforeLeave(wxWizardEvent& event)
{
    if (!event.GetDirection()) {
        event.Skip();
        return;
    }
    MyWizard* wizard = GetWizard();
    CInstallerContext* context = GetContext();
    const int mode = GetSelectedMode();
    const long row = GetSelectedRow();
    wizard->prevSelected = row >= 0;
    // Without a new choice this part is skipped, so coming back and pressing Next again neither
    // restores the target a second time nor names another work folder.
    if (choiceChanged_) {
        if (wizard->prevSelected) {
            // Keeps host, folder and user but empties the fourth value before the selected target
            // is restored, so none is carried over from an earlier choice.
            context->SetFtpAccount(context->GetFtpHost(), context->GetFtpDir(), context->GetFtpUser(), wxString());
            ContextStateStore store(*context, *GetPackage());
            store->Restore(GetRowTarget(row));
            // Must follow Restore, since it takes the target from the context.
            wizard->prevTarget = context->MakeTarget();
        }
        // Runs after the restore, so with a row selected and a fresh install chosen, step and
        // check flags still end up cleared.
        if (mode == InstallModeFresh) {
            context->ClearStepFlags();
            context->ClearCheckFlags();
            context->NewWorkFolderName();
        }
    }
    // Read before the new mode is written below, because the comparison needs the mode of the
    // earlier choice. Fresh after fresh keeps what was entered on later pages.
    const int storedMode = context->GetInstallMode();
    if (mode == InstallModeFresh && storedMode != InstallModeFresh) {
        // Back from continue or configure to a fresh install: nothing of the remembered one stays.
        context->SetFtpAccount(wxString(), wxString(), wxString(), wxString());
        context->SetHttpUrl("http://");
        context->SetHttpLogin(wxString(), wxString());
        context->SetLocalDir(wxString());
        context->SetFtpPort(21);
    }
    // If there is no handler for step 1, the mode isn't stored.
    if (StepOptionHandler* options = context->GetStepOptions()->Find(1))
        options->SetIntOption(1, mode);
    choiceChanged_ = false;
    event.Skip();
}

void WizardPage_Intro::OnPageChanging(wxWizardEvent& event)
{
    // This event comes before the page change, so Back is already there when the next page
    // appears.
    GetWizard()->GetBackButton()->Show();
    event.Skip();
}
