#pragma once
// The FTP folder browser: a modal dialog with a tree of the server's folders, from which the user
// picks the install folder instead of typing it. It connects with the account it is given, lists
// folders on demand, fetches the listings of the folders next to the one the user looks at ahead
// of time, preselects a well-known web root folder, and can make a new folder.
//
// All FTP work runs on the browser's worker pool (one main worker that connects first, then four
// more, each with a connection of its own); results come back as the events of
// ui/dialogs/ftp_browse_events.h and change the tree on the main thread.
//
// Closing: OK, Cancel, Escape and the close box first stop the pool, and the dialog ends only
// when every worker has ended. The main thread never waits for a worker: the workers are stopped
// and joined on a thread of the dialog's own, which tells the dialog when they are gone; until
// then the dialog stays open, greyed, and ignores further reports and clicks. So no worker can
// report to a dialog that is gone, and a listing that is still running does not freeze the window.
//
// Texts: host, user, password, paths and folder names are engine text (bytes, one a character);
// they are decoded only for display. Names from a listing that could not be one folder name are
// never shown, so no path the dialog builds can leave the folder it names.
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <wx/dialog.h>
#include <wx/treectrl.h>

#include "ui/shared/wait_cursor.h"


class CFTPBrowserWorkerPool;
class FtpBrowseErrorEvent;
class FtpConnectedEvent;
class FtpFolderCreatedEvent;
class FtpListingEvent;
class InstallerLog;
class wxStaticText;

class CFTPBrowserDlg : public wxDialog {
public:
    enum {
        ID_DIALOG = 10027,
        ID_OK = 10000,
        ID_TREE = 10001,
        ID_CANCEL = 10028,
        ID_NEW_FOLDER = 10029,
        ID_GRIP = 10084,
    };
    // Tree images.
    enum { kImageServer, kImageFolder, kImageFolderOpen, kImageLink, kImageLinkOpen, kImageNoAccess };

    CFTPBrowserDlg(wxWindow* parent, InstallerLog* log, const wxString& host, const wxString& user,
                   const wxString& password, const wxString& startPath, int port, const wxString& messageCaption,
                   wxWindowID id = ID_DIALOG, const wxString& caption = wxString(),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                   long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER);
    ~CFTPBrowserDlg() override;

    // After wxID_OK: the chosen folder ("/" for the account's root), else the start path.
    const wxString& SelectedPath() const { return selectedPath_; }

    // The folder path of a tree item: "/" for the root, else "/" + the names down to the item.
    wxString GetItemPath(wxTreeItemId item) const;
    wxTreeCtrl* Tree() const { return tree_; }
    wxStaticText* StatusText() const { return status_; }
    bool IsConnected() const { return connected_; }
    bool IsListed(wxTreeItemId item) const;
    // True from the first request to close until the dialog ends.
    bool IsClosing() const { return closing_; }
    // The child of parent whose name (engine text) is name; an invalid id when there is none.
    wxTreeItemId FindChild(wxTreeItemId parent, const wxString& name) const;

private:
    wxDECLARE_CLASS(CFTPBrowserDlg);

    void CreateControls();
    wxTreeItemId AddItem(wxTreeItemId parent, const wxString& name, bool isRoot, bool isLink);
    void Connect();
    // Stops the pool off the main thread, then runs `then` on the main thread (at once when there
    // is no pool).
    void StopPool(std::function<void()> then);
    void OnPoolStopped(std::function<void()> then);
    void Finish(int result);
    void SetBusy(bool on);
    void ActivateItem(wxTreeItemId item);
    void Prefetch();
    void RequestListingFor(const wxString& path, wxTreeItemId item);
    void SelectWebRoot();
    // One message box at a time: a message that comes while one is open waits for it.
    void ShowMessage(const wxString& text, const wxString& caption);

    void OnLookAt(wxTreeEvent& event);
    void OnItemActivated(wxTreeEvent& event);
    void OnMakeNewFolderClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    void OnCancelClick(wxCommandEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void OnListingEvent(FtpListingEvent& event);
    void OnFolderCreatedEvent(FtpFolderCreatedEvent& event);
    void OnConnectedEvent(FtpConnectedEvent& event);
    void OnBrowseErrorEvent(FtpBrowseErrorEvent& event);

    InstallerLog* log_;
    wxString host_;
    wxString user_;
    wxString password_;
    wxString messageCaption_;
    int port_;
    wxString startPath_;
    wxString selectedPath_;

    std::unique_ptr<CFTPBrowserWorkerPool> pool_;
    std::thread stopper_;       // joins a stopped pool's workers
    bool stopping_ = false;     // the pool is being stopped
    bool closing_ = false;      // the dialog ends once the pool has stopped
    bool connected_ = false;
    bool boxOpen_ = false;
    std::deque<std::pair<wxString, wxString>> waitingMessages_;
    WaitCursor busyCursor_;

    wxTreeItemId activatedItem_;
    wxTreeItemId currentItem_;
    wxStaticText* status_ = nullptr;
    wxTreeCtrl* tree_ = nullptr;
};
