/*
 * Shows the folders of an FTP server as a tree and lets the user pick or create one, while a pool
 * of workers does the transfers. The constructor starts the main worker; once that connects, the
 * other workers start and the root is listed. Requests carry a tree item's id to the pool and
 * answers come back as events, so the tree and the state flags are touched on the main thread
 * alone. Each listing adds children and asks for theirs in advance. StopPool shuts the pool down
 * on a helper thread and then runs a continuation that asks about a retry or ends the dialog.
 * While stopping_ or closing_ is set, arriving events are ignored.
 */
#include "ui/dialogs/ftp_browser_dialog.h"

#include "package/path_functions.h"
#include "package/safe_name.h"
#include "package/text_bytes.h"
#include "transfer/ftp_browser_pool.h"
#include "ui/dialogs/ftp_browse_events.h"
#include "ui/dialogs/ftp_new_folder_dialog.h"
#include "ui/shared/box_text.h"
#include "ui/shared/dialog_buttons.h"
#include "ui/shared/field_text.h"
#include "ui/shared/size_grip.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/imaglist.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

namespace {

// What the dialog knows of a tree item: its name as the server spells it (engine text) and
// where its listing stands.
class FtpBrowseItemData : public wxTreeItemData {
public:
    // The name is kept apart from the label because the label has gone through EngineToField;
    // paths and comparisons use this one. The tree owns the object and deletes it with its item.
    FtpBrowseItemData(const wxString& name_, bool link_) : name(name_), link(link_) {}
    wxString name;
    bool link = false;
    bool listed = false;
    bool listingRequested = false;
};

// The folder names a web server usually serves, in the order they are tried.
const char* const kWebRootNames[] = {"htdocs", "public_html", "wwwroot", "www",      "html",
                                     "web",    "web_root",    "webroot", "htmlroot", "html_root"};

// The tree's pictures, 17 x 14 each, drawn here.
wxImageList* MakeTreeImages()
{
    const int width = 17;
    const int height = 14;
    // This colour marks the transparent pixels, so no picture may paint with it.
    const wxColour mask(255, 0, 255);
    auto draw = [&](const std::function<void(wxDC&)>& paint) {
        wxBitmap bitmap(width, height);
        {
            // The inner block destroys the DC, which releases the bitmap before the mask is made
            // from it and it is returned.
            wxMemoryDC dc(bitmap);
            dc.SetBackground(wxBrush(mask));
            dc.Clear();
            paint(dc);
        }
        bitmap.SetMask(new wxMask(bitmap, mask));
        return bitmap;
    };
    const wxColour outline(120, 90, 20);
    const wxColour folder(240, 200, 80);
    const wxColour open(255, 228, 140);
    auto closedFolder = [&](wxDC& dc, const wxColour& fill) {
        dc.SetPen(wxPen(outline));
        dc.SetBrush(wxBrush(fill));
        dc.DrawRectangle(1, 1, 6, 3);
        dc.DrawRectangle(1, 3, 14, 10);
    };
    auto openFolder = [&](wxDC& dc) {
        closedFolder(dc, folder);
        wxPoint flap[] = {wxPoint(3, 6), wxPoint(16, 6), wxPoint(14, 12), wxPoint(1, 12)};
        dc.SetBrush(wxBrush(open));
        dc.DrawPolygon(4, flap);
    };
    auto linkArrow = [&](wxDC& dc) {
        dc.SetPen(wxPen(*wxBLUE, 2));
        dc.DrawLine(3, 12, 8, 7);
        dc.DrawLine(8, 7, 5, 7);
        dc.DrawLine(8, 7, 8, 10);
    };

    // The order of the Add calls gives the pictures their indexes: server 0, folder 1, open folder
    // 2, link 3, open link 4, not accessible 5. The kImage constants have to match it.
    wxImageList* images = new wxImageList(width, height, true);
    images->Add(draw([&](wxDC& dc) {  // a server
        dc.SetPen(wxPen(wxColour(60, 60, 60)));
        dc.SetBrush(wxBrush(wxColour(190, 190, 200)));
        dc.DrawRectangle(4, 0, 9, 14);
        dc.DrawLine(6, 3, 11, 3);
        dc.DrawLine(6, 6, 11, 6);
        dc.SetPen(wxPen(*wxGREEN));
        dc.DrawPoint(10, 11);
    }));
    images->Add(draw([&](wxDC& dc) { closedFolder(dc, folder); }));
    images->Add(draw([&](wxDC& dc) { openFolder(dc); }));
    images->Add(draw([&](wxDC& dc) {
        closedFolder(dc, folder);
        linkArrow(dc);
    }));
    images->Add(draw([&](wxDC& dc) {
        openFolder(dc);
        linkArrow(dc);
    }));
    images->Add(draw([&](wxDC& dc) {  // not accessible
        closedFolder(dc, wxColour(200, 200, 200));
        dc.SetPen(wxPen(*wxRED, 2));
        dc.DrawLine(5, 5, 12, 12);
        dc.DrawLine(12, 5, 5, 12);
    }));
    return images;
}

} // namespace

wxIMPLEMENT_CLASS(CFTPBrowserDlg, wxDialog);

// selectedPath_ begins as startPath and changes only when OK finds a selection, so cancelling
// leaves the start path in place.
CFTPBrowserDlg::CFTPBrowserDlg(wxWindow* parent, InstallerLog* log, const wxString& host, const wxString& user,
                               const wxString& password, const wxString& startPath, int port,
                               const wxString& messageCaption, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style)
    : log_(log),
      host_(host),
      user_(user),
      password_(password),
      messageCaption_(messageCaption),
      port_(port),
      startPath_(startPath),
      selectedPath_(startPath),
      busyCursor_(this)
{
    SetExtraStyle(GetExtraStyle() | wxWS_EX_BLOCK_EVENTS);
    // An empty caption selects the translated default title.
    wxDialog::Create(parent, id, caption.empty() ? wxGetTranslation(wxT("Browse for FTP folder")) : caption, pos,
                     size, style, wxT("dialog"));
    CreateControls();
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);

    Bind(EVT_FTP_LISTING, &CFTPBrowserDlg::OnListingEvent, this);
    Bind(EVT_FTP_FOLDER_CREATED, &CFTPBrowserDlg::OnFolderCreatedEvent, this);
    Bind(EVT_FTP_CONNECTED, &CFTPBrowserDlg::OnConnectedEvent, this);
    Bind(EVT_FTP_BROWSE_ERROR, &CFTPBrowserDlg::OnBrowseErrorEvent, this);
    // Connect comes last because it uses the tree and status line made by CreateControls, and its
    // workers queue events for the handlers bound above.
    Connect();
}

CFTPBrowserDlg::~CFTPBrowserDlg()
{
    // Only when the dialog goes without having been closed: the workers must end before it does.
    if (stopper_.joinable())
        stopper_.join();
    // If the helper thread was joined just above, this pool has been shut down once already, so
    // Shutdown has to stand a second call.
    if (pool_)
        pool_->Shutdown();
}

void CFTPBrowserDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    top->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Select an FTP folder"))), 0,
             wxLEFT | wxRIGHT | wxTOP, 10);
    // Without auto-resizing the label keeps the width the sizer gave it, so changing texts stay
    // centred.
    status_ = new wxStaticText(this, wxID_STATIC, wxGetTranslation(wxT("Idle")), wxDefaultPosition, wxDefaultSize,
                               wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    top->Add(status_, 0, wxEXPAND | wxALL, 5);
    tree_ = new wxTreeCtrl(this, ID_TREE, wxDefaultPosition, FromDIP(wxSize(300, 300)),
                           wxTR_HAS_BUTTONS | wxTR_HAS_VARIABLE_ROW_HEIGHT | wxTR_ROW_LINES);
    top->Add(tree_, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxEXPAND | wxALL, 5);
    row->Add(new wxButton(this, ID_NEW_FOLDER, wxGetTranslation(wxT("Make New Folder"))), 0, wxALL, 5);
    row->AddStretchSpacer(1);
    wxButton* ok = new wxButton(this, ID_OK, wxGetTranslation(wxT("OK")));
    row->Add(ok, 0, wxALL, 5);
    row->Add(new wxButton(this, ID_CANCEL, wxGetTranslation(wxT("Cancel"))), 0, wxALL, 5);
    top->Add(new SizeGrip(this, ID_GRIP), 0, wxALIGN_RIGHT);

    ok->SetDefault();
    SetAffirmativeId(ID_OK);
    // Escape becomes a click on Cancel and so passes through Finish, like the close box.
    SetEscapeId(ID_CANCEL);
    // Selecting and expanding a folder both make it the one the user looks at.
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &CFTPBrowserDlg::OnLookAt, this);
    tree_->Bind(wxEVT_TREE_ITEM_EXPANDING, &CFTPBrowserDlg::OnLookAt, this);
    tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &CFTPBrowserDlg::OnItemActivated, this);
    Bind(wxEVT_BUTTON, &CFTPBrowserDlg::OnMakeNewFolderClick, this, ID_NEW_FOLDER);
    Bind(wxEVT_BUTTON, &CFTPBrowserDlg::OnOkClick, this, ID_OK);
    Bind(wxEVT_BUTTON, &CFTPBrowserDlg::OnCancelClick, this, ID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &CFTPBrowserDlg::OnCloseWindow, this);

    // The tree takes ownership of the list, and has it before AddItem refers to pictures by index.
    tree_->AssignImageList(MakeTreeImages());
    AddItem(wxTreeItemId(), host_, true, false);
    status_->SetLabel(wxT("Connecting to server.."));
}

wxTreeItemId CFTPBrowserDlg::AddItem(wxTreeItemId parent, const wxString& name, bool isRoot, bool isLink)
{
    // The root's label is the host, but its stored name is empty because the host is no part of a
    // path.
    FtpBrowseItemData* data = new FtpBrowseItemData(isRoot ? wxString() : name, isLink);
    if (isRoot)
        return tree_->AddRoot(EngineToField(name), kImageServer, kImageServer, data);
    return tree_->AppendItem(parent, EngineToField(name), isLink ? kImageLink : kImageFolder,
                             isLink ? kImageLinkOpen : kImageFolderOpen, data);
}

wxString CFTPBrowserDlg::GetItemPath(wxTreeItemId item) const
{
    // Climbs from the item to the root, putting each name in front: for "files" below "pub" the
    // path grows from "/files" to "/pub/files". The root itself, or an invalid item, gives "/".
    wxString path;
    const wxTreeItemId root = tree_->GetRootItem();
    for (; item.IsOk() && item != root; item = tree_->GetItemParent(item))
        path = wxT("/") + static_cast<FtpBrowseItemData*>(tree_->GetItemData(item))->name + path;
    return path.empty() ? wxString(wxT("/")) : path;
}

bool CFTPBrowserDlg::IsListed(wxTreeItemId item) const
{
    // An invalid item counts as not listed.
    const FtpBrowseItemData* data = item.IsOk() ? static_cast<FtpBrowseItemData*>(tree_->GetItemData(item)) : nullptr;
    return data != nullptr && data->listed;
}

wxTreeItemId CFTPBrowserDlg::FindChild(wxTreeItemId parent, const wxString& name) const
{
    // Searches direct children only, by exact stored name, so "WWW" and "www" are two folders. An
    // invalid id means not found.
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(parent, cookie); child.IsOk();
         child = tree_->GetNextChild(parent, cookie))
        if (static_cast<FtpBrowseItemData*>(tree_->GetItemData(child))->name == name)
            return child;
    return wxTreeItemId();
}

// --- The pool ---------------------------------------------------------------------------------

void CFTPBrowserDlg::Connect()
{
    // The tree stays disabled and the busy cursor on until OnConnectedEvent hears from the main
    // worker. Any earlier pool must be gone by now, which holds for both callers: the constructor,
    // and the continuation of StopPool.
    tree_->Disable();
    connected_ = false;
    busyCursor_.Begin();
    status_->SetLabel(wxT("Connecting to server.."));
    // A fresh set of workers for every attempt.
    pool_ = std::make_unique<CFTPBrowserWorkerPool>(
        [this](int index) { return std::make_unique<FtpBrowseEventSink>(this, index); }, log_, host_, user_,
        password_, port_);
    pool_->CreateWorkers();
    // The other workers wait until this one has connected, so a refused login leads to one attempt
    // and one question.
    pool_->StartMainWorker();
}

void CFTPBrowserDlg::StopPool(std::function<void()> then)
{
    if (stopping_)
        return;
    // With no pool to stop, the continuation runs at once, inside this call.
    if (!pool_) {
        then();
        return;
    }
    // Set before the thread starts, so that handlers and listing requests leave the pool alone
    // while the other thread shuts it down.
    stopping_ = true;
    connected_ = false;
    // The thread works on a raw pointer, so pool_ may not be reset until OnPoolStopped has joined
    // it.
    CFTPBrowserWorkerPool* pool = pool_.get();
    stopper_ = std::thread([this, pool, then]() {
        pool->Shutdown();
        // The last thing this thread does; the dialog is still there, since it ends only here.
        CallAfter([this, then]() { OnPoolStopped(then); });
    });
}

void CFTPBrowserDlg::OnPoolStopped(std::function<void()> then)
{
    // The order matters: the join comes before the reset because the thread uses the pool, and
    // stopping_ is cleared before the continuation because that may call Finish, whose own
    // StopPool would otherwise return without doing anything.
    stopper_.join();  // its work is done: it only returns now
    pool_.reset();
    stopping_ = false;
    then();
}

void CFTPBrowserDlg::Finish(int result)
{
    // The first result stands: once closing has begun, further clicks on OK, Cancel or the close
    // box change nothing.
    if (closing_)
        return;
    closing_ = true;
    status_->SetLabel(wxGetTranslation(wxT("Closing the connections to the server...")));
    tree_->Disable();
    for (int id : {ID_OK, ID_CANCEL, ID_NEW_FOLDER})
        FindWindow(id)->Disable();
    busyCursor_.Begin();
    // The dialog ends only after the pool has gone, because the workers' sinks hold a bare pointer
    // to it as their event target.
    StopPool([this, result]() {
        busyCursor_.End();
        EndDialogWith(this, result);
    });
}

// --- Tree -------------------------------------------------------------------------------------

void CFTPBrowserDlg::SetBusy(bool on)
{
    // Switching off also clears the status line. It can happen without a matching switch on, for
    // instance when a folder was merely selected and its listing arrives, so End must bear being
    // called alone.
    if (on) {
        busyCursor_.Begin();
    } else {
        status_->SetLabel(wxString());
        busyCursor_.End();
    }
}

void CFTPBrowserDlg::ActivateItem(wxTreeItemId item)
{
    // currentItem_ must be set before RequestListingFor, which compares against it to decide on
    // urgency. activatedItem_ remembers that the folder is to be expanded when its listing
    // arrives.
    currentItem_ = activatedItem_ = item;
    if (IsListed(item)) {
        tree_->SetFocus();
        Prefetch();
    } else {
        RequestListingFor(GetItemPath(item), item);
        SetBusy(true);
    }
}

void CFTPBrowserDlg::Prefetch()
{
    // Looks one level ahead: if "/pub" is current and holds a, b and c, with a listed already, it
    // asks for "/pub/b" and "/pub/c". Repeated calls cost little, since RequestListingFor drops
    // what is already requested.
    if (!currentItem_.IsOk())
        return;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree_->GetFirstChild(currentItem_, cookie); child.IsOk();
         child = tree_->GetNextChild(currentItem_, cookie))
        if (!IsListed(child))
            RequestListingFor(GetItemPath(child), child);
}

void CFTPBrowserDlg::RequestListingFor(const wxString& path, wxTreeItemId item)
{
    if (!pool_ || stopping_)
        return;
    // item must be valid here, as its data is used unchecked.
    FtpBrowseItemData* data = static_cast<FtpBrowseItemData*>(tree_->GetItemData(item));
    const bool isCurrent = item == currentItem_;
    // One queued request an item; the item the user looks at always gets one of its own.
    if (data->listingRequested && !isCurrent)
        return;
    data->listingRequested = true;
    if (isCurrent)
        status_->SetLabel(wxT("Listing ") + EngineToField(path));
    // The bare id travels through the pool and returns in the event. It still names the same item
    // then, because nothing in this dialog deletes tree items.
    pool_->RequestListing(path, item.GetID(), isCurrent);
}

void CFTPBrowserDlg::SelectWebRoot()
{
    const wxTreeItemId root = tree_->GetRootItem();
    // The candidates form the outer loop, so their order decides and not the tree's: with both
    // "www" and "htdocs" present, "htdocs" is selected. Names are lowered first, so "WWW" matches
    // too. With no match the selection stays as it is.
    for (const char* candidate : kWebRootNames) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree_->GetFirstChild(root, cookie); child.IsOk();
             child = tree_->GetNextChild(root, cookie)) {
            const wxString& name = static_cast<FtpBrowseItemData*>(tree_->GetItemData(child))->name;
            if (ToLowerCopy(WxToBytes(name)) == candidate) {
                // Selecting fires OnLookAt, which makes this folder current and fetches its
                // children's listings.
                tree_->SelectItem(child);
                return;
            }
        }
    }
}

void CFTPBrowserDlg::ShowMessage(const wxString& text, const wxString& caption)
{
    // A message box runs an event loop of its own, so another error can arrive while one is
    // showing. It is queued rather than stacked on top.
    if (boxOpen_) {
        waitingMessages_.emplace_back(text, caption);
        return;
    }
    boxOpen_ = true;
    wxMessageBox(ScreenfulForBox(text, nullptr), caption, wxOK | wxICON_EXCLAMATION, this);
    boxOpen_ = false;
    if (!waitingMessages_.empty()) {
        // Copied, not referenced, because pop_front destroys the element.
        const std::pair<wxString, wxString> next = waitingMessages_.front();
        waitingMessages_.pop_front();
        // Deferred so that this call returns before the next box opens, instead of nesting one
        // call per waiting message.
        CallAfter([this, next]() { ShowMessage(next.first, next.second); });
    }
}

// --- Handlers ---------------------------------------------------------------------------------

void CFTPBrowserDlg::OnLookAt(wxTreeEvent& event)
{
    if (!connected_ || !event.GetItem().IsOk())
        return;
    // Only the children are requested here. If the item's own listing is still under way,
    // OnListingEvent finds it to be current and ends the busy state.
    currentItem_ = event.GetItem();
    tree_->SetFocus();
    Prefetch();
    event.Skip();
}

void CFTPBrowserDlg::OnItemActivated(wxTreeEvent& event)
{
    if (!connected_ || !event.GetItem().IsOk())
        return;
    // Goes further than OnLookAt: an unlisted folder gets an urgent request of its own and is
    // expanded when the answer comes.
    ActivateItem(event.GetItem());
    event.Skip();  // a listed folder opens or closes as the tree does it
}

void CFTPBrowserDlg::OnMakeNewFolderClick(wxCommandEvent& /*event*/)
{
    if (!connected_ || closing_)
        return;
    // Without a selection the new folder goes below the root.
    wxTreeItemId parent = tree_->GetSelection();
    if (!parent.IsOk())
        parent = tree_->GetRootItem();
    // Taken before the dialog opens, so the request goes to the very folder the user was shown,
    // even if the selection moves meanwhile.
    const wxString parentPath = GetItemPath(parent);
    CFTPBrowserNewDlg dialog(wxString(), parentPath, this, CFTPBrowserNewDlg::ID_DIALOG,
                             wxGetTranslation(wxT("New FTP Folder")));
    // Keeps an error message from opening on top of the name dialog.
    boxOpen_ = true;
    const int answer = dialog.ShowModal();
    boxOpen_ = false;
    // Events are still handled while the name dialog is up, so the pool is checked again before
    // use.
    if (answer == wxID_OK && pool_ && !stopping_)
        pool_->RequestNewFolder(parentPath, dialog.Name(), parent.GetID(), true);
}

void CFTPBrowserDlg::OnOkClick(wxCommandEvent& /*event*/)
{
    // Without this check a second click could change selectedPath_ after the dialog has begun to
    // close.
    if (closing_)
        return;
    const wxTreeItemId selected = tree_->GetSelection();
    if (selected.IsOk())
        selectedPath_ = GetItemPath(selected);
    Finish(wxID_OK);
}

void CFTPBrowserDlg::OnCancelClick(wxCommandEvent& /*event*/) { Finish(wxID_CANCEL); }

void CFTPBrowserDlg::OnCloseWindow(wxCloseEvent& /*event*/) { Finish(wxID_CANCEL); }

void CFTPBrowserDlg::OnConnectedEvent(FtpConnectedEvent& event)
{
    // Only the main worker's connection decides; the others just join in.
    if (event.worker != -1 || stopping_ || closing_)
        return;
    tree_->Enable();
    busyCursor_.End();
    // Must be set before the tree is worked on, as OnLookAt and OnItemActivated ignore events
    // until then.
    connected_ = event.ok;
    if (event.ok) {
        status_->SetLabel(wxT("Connected"));
        pool_->StartWorkers();
        // The first listing: the root becomes both current and activated, so it is requested
        // urgently and expanded on arrival.
        ActivateItem(tree_->GetRootItem());
        return;
    }
    // Built now as a string of its own, because the event is gone by the time the continuation
    // runs.
    const wxString question =
        wxGetTranslation(wxT("Error connecting to FTP server:\n")) + event.text + wxT("\n") + wxGetTranslation(wxT("Retry?"));
    // The failed pool is stopped before the question is asked, so that Yes can go straight to
    // Connect with a new one.
    StopPool([this, question]() {
        boxOpen_ = true;
        const int answer = wxMessageBox(question, messageCaption_, wxYES_NO | wxICON_EXCLAMATION, this);
        boxOpen_ = false;
        if (answer == wxYES)
            Connect();
        else
            Finish(wxID_CANCEL);
    });
}

void CFTPBrowserDlg::OnListingEvent(FtpListingEvent& event)
{
    if (stopping_ || closing_ || !event.item.IsOk())
        return;
    const wxTreeItemId item = event.item;
    FtpBrowseItemData* data = static_cast<FtpBrowseItemData*>(tree_->GetItemData(item));
    // A folder can be listed twice, once in advance and once urgently when the user turns to it.
    // Only the first answer adds children, so none appear double.
    if (!data->listed) {
        for (const FtpListEntry& entry : event.entries) {
            if (entry.kind != kFtpListFolder && entry.kind != kFtpListLink)
                continue;
            // Only what can be one folder name; a folder made here before its parent was listed
            // is there already.
            if (!IsSafeComponent(WxToBytes(entry.name)) || FindChild(item, entry.name).IsOk())
                continue;
            AddItem(item, entry.name, false, entry.kind == kFtpListLink);
        }
    }
    data->listingRequested = false;
    data->listed = true;
    // A listing that succeeds after a refusal brings back the normal pictures, with the link flag
    // choosing the pair.
    if (item != tree_->GetRootItem() && tree_->GetItemImage(item) == kImageNoAccess) {  // refused before
        tree_->SetItemImage(item, data->link ? kImageLink : kImageFolder, wxTreeItemIcon_Normal);
        tree_->SetItemImage(item, data->link ? kImageLinkOpen : kImageFolderOpen, wxTreeItemIcon_Selected);
    }

    if (item == activatedItem_) {
        SetBusy(false);
        tree_->Expand(item);
        // Cleared so that a later listing of the same folder does not reopen it after the user has
        // closed it.
        activatedItem_ = wxTreeItemId();
    } else if (item == currentItem_) {
        SetBusy(false);
    }
    if (item == tree_->GetRootItem()) {
        tree_->Expand(item);
        SelectWebRoot();
    }
    tree_->Refresh(false);
    // When the current folder's own listing has just arrived, its children exist only now, and
    // this call asks for their listings.
    Prefetch();
}

void CFTPBrowserDlg::OnFolderCreatedEvent(FtpFolderCreatedEvent& event)
{
    if (stopping_ || closing_ || !event.item.IsOk() || !IsSafeComponent(WxToBytes(event.name)))
        return;
    // A listing that already contains the new folder may have arrived first; the item is then
    // reused instead of added twice.
    wxTreeItemId made = FindChild(event.item, event.name);
    if (!made.IsOk())
        made = AddItem(event.item, event.name, false, false);
    tree_->Expand(event.item);
    tree_->SelectItem(made);  // the folder the user just made is the one OK takes
}

void CFTPBrowserDlg::OnBrowseErrorEvent(FtpBrowseErrorEvent& event)
{
    if (stopping_ || closing_)
        return;
    if (event.code == 9 && event.item.IsOk()) {  // access to the folder denied
        // Both pictures are replaced, so the folder keeps its crossed-out look when it is
        // selected.
        tree_->SetItemImage(event.item, kImageNoAccess, wxTreeItemIcon_Normal);
        tree_->SetItemImage(event.item, kImageNoAccess, wxTreeItemIcon_Selected);
    }
    // Failures of listings fetched in advance stay silent; only a request the user is waiting for
    // ends the busy state and shows a box. The busy state goes first because ShowMessage can block
    // until the box is closed.
    if (event.urgent) {
        SetBusy(false);
        ShowMessage(event.text, wxT("Setup"));
    }
}
