#pragma once
// The FTP folder browser's reports, carried from its workers to the browser dialog. A worker never
// touches a window: each report of a worker's sink builds one event, queues it on the dialog with
// wxQueueEvent and returns; the dialog handles it on the main thread. Every class has an event
// type of its own (bind with the EVT_FTP_* types, so no handler casts), keeps the id that names
// its kind (5001 to 5004), and deep-copies its texts when it is made and when it is cloned.
// worker is the reporting worker's index: -1 the main worker, 0 to 3 the others.
#include <vector>
#include <wx/event.h>
#include <wx/string.h>
#include <wx/treebase.h>

#include "transfer/ftp_browse_sink.h"
#include "transfer/ftp_listing_parser.h"

enum FtpBrowseEventId {
    kFtpListingEventId = 5001,
    kFtpConnectedEventId = 5002,
    kFtpFolderCreatedEventId = 5003,
    kFtpBrowseErrorEventId = 5004
};

// The folders and links of a listed folder.
class FtpListingEvent : public wxEvent {
public:
    FtpListingEvent(const std::vector<FtpListEntry>& entries, wxTreeItemId item, int worker);
    FtpListingEvent(const FtpListingEvent& other);
    wxEvent* Clone() const override { return new FtpListingEvent(*this); }

    std::vector<FtpListEntry> entries;
    wxTreeItemId item;
    int worker = -1;
};

// A worker's connection attempt ended; text is the failure's text when not ok.
class FtpConnectedEvent : public wxEvent {
public:
    FtpConnectedEvent(bool ok, const wxString& text, int worker);
    FtpConnectedEvent(const FtpConnectedEvent& other);
    wxEvent* Clone() const override { return new FtpConnectedEvent(*this); }

    bool ok = false;
    wxString text;
    int worker = -1;
};

// A folder was made below the folder of item.
class FtpFolderCreatedEvent : public wxEvent {
public:
    FtpFolderCreatedEvent(const wxString& name, wxTreeItemId item, int worker);
    FtpFolderCreatedEvent(const FtpFolderCreatedEvent& other);
    wxEvent* Clone() const override { return new FtpFolderCreatedEvent(*this); }

    wxString name;
    wxTreeItemId item;
    int worker = -1;
};

// A request failed; code is the transfer result, urgent marks the user's own request.
class FtpBrowseErrorEvent : public wxEvent {
public:
    FtpBrowseErrorEvent(const wxString& text, int code, bool urgent, int worker, wxTreeItemId item);
    FtpBrowseErrorEvent(const FtpBrowseErrorEvent& other);
    wxEvent* Clone() const override { return new FtpBrowseErrorEvent(*this); }

    wxString text;
    int code = 0;
    bool urgent = false;
    int worker = -1;
    wxTreeItemId item;
};

wxDECLARE_EVENT(EVT_FTP_LISTING, FtpListingEvent);
wxDECLARE_EVENT(EVT_FTP_CONNECTED, FtpConnectedEvent);
wxDECLARE_EVENT(EVT_FTP_FOLDER_CREATED, FtpFolderCreatedEvent);
wxDECLARE_EVENT(EVT_FTP_BROWSE_ERROR, FtpBrowseErrorEvent);

// The sink of one browser worker: each report becomes one event queued on the target.
class FtpBrowseEventSink : public FtpBrowseSink {
public:
    FtpBrowseEventSink(wxEvtHandler* target, int worker) : target_(target), worker_(worker) {}

    void OnListing(const std::vector<FtpListEntry>& entries, FtpBrowseItem item) override;
    void OnFolderCreated(const wxString& name, FtpBrowseItem item) override;
    void OnBrowseError(const wxString& text, int result, bool urgent, FtpBrowseItem item) override;
    void OnConnected(bool ok, const wxString& text) override;

private:
    wxEvtHandler* target_;
    int worker_;
};
