/*
 * Carries a browser worker's reports to the thread that runs the target window: each sink method
 * copies its arguments into a new event and queues it, and the target's handler reads the event's
 * fields later. The copies matter because wxString objects may share one character buffer, which
 * two threads must not touch at once; Clone gives the event text of its own. A sink with a null
 * target drops its reports.
 */
#include "ui/dialogs/ftp_browse_events.h"

wxDEFINE_EVENT(EVT_FTP_LISTING, FtpListingEvent);
wxDEFINE_EVENT(EVT_FTP_CONNECTED, FtpConnectedEvent);
wxDEFINE_EVENT(EVT_FTP_FOLDER_CREATED, FtpFolderCreatedEvent);
wxDEFINE_EVENT(EVT_FTP_BROWSE_ERROR, FtpBrowseErrorEvent);

namespace {

// Copying the vector as a whole would use wxString's ordinary copy, which may leave a name's
// buffer shared with the worker. Only name and kind are taken over, so a field added to
// FtpListEntry has to be copied here too, or the events lose it.
std::vector<FtpListEntry> DeepCopy(const std::vector<FtpListEntry>& entries)
{
    std::vector<FtpListEntry> copy;
    copy.reserve(entries.size());
    for (const FtpListEntry& entry : entries) {
        FtpListEntry own;
        own.name = entry.name.Clone();
        own.kind = entry.kind;
        copy.push_back(own);
    }
    return copy;
}

} // namespace

FtpListingEvent::FtpListingEvent(const std::vector<FtpListEntry>& entries_, wxTreeItemId item_, int worker_)
    : wxEvent(kFtpListingEventId, EVT_FTP_LISTING), entries(DeepCopy(entries_)), item(item_), worker(worker_)
{
}

FtpListingEvent::FtpListingEvent(const FtpListingEvent& other)
    : wxEvent(other), entries(DeepCopy(other.entries)), item(other.item), worker(other.worker)
{
}

FtpConnectedEvent::FtpConnectedEvent(bool ok_, const wxString& text_, int worker_)
    : wxEvent(kFtpConnectedEventId, EVT_FTP_CONNECTED), ok(ok_), text(text_.Clone()), worker(worker_)
{
}

FtpConnectedEvent::FtpConnectedEvent(const FtpConnectedEvent& other)
    : wxEvent(other), ok(other.ok), text(other.text.Clone()), worker(other.worker)
{
}

FtpFolderCreatedEvent::FtpFolderCreatedEvent(const wxString& name_, wxTreeItemId item_, int worker_)
    : wxEvent(kFtpFolderCreatedEventId, EVT_FTP_FOLDER_CREATED), name(name_.Clone()), item(item_), worker(worker_)
{
}

FtpFolderCreatedEvent::FtpFolderCreatedEvent(const FtpFolderCreatedEvent& other)
    : wxEvent(other), name(other.name.Clone()), item(other.item), worker(other.worker)
{
}

FtpBrowseErrorEvent::FtpBrowseErrorEvent(const wxString& text_, int code_, bool urgent_, int worker_,
                                         wxTreeItemId item_)
    : wxEvent(kFtpBrowseErrorEventId, EVT_FTP_BROWSE_ERROR),
      text(text_.Clone()),
      code(code_),
      urgent(urgent_),
      worker(worker_),
      item(item_)
{
}

FtpBrowseErrorEvent::FtpBrowseErrorEvent(const FtpBrowseErrorEvent& other)
    : wxEvent(other),
      text(other.text.Clone()),
      code(other.code),
      urgent(other.urgent),
      worker(other.worker),
      item(other.item)
{
}

// wxQueueEvent takes ownership of the event, so nothing is deleted here, and entries has to live
// only until the constructor has copied it. The item is a bare handle going back to the dialog;
// this thread does not look it up in the tree.
void FtpBrowseEventSink::OnListing(const std::vector<FtpListEntry>& entries, FtpBrowseItem item)
{
    if (target_ != nullptr)
        wxQueueEvent(target_, new FtpListingEvent(entries, wxTreeItemId(item), worker_));
}

void FtpBrowseEventSink::OnFolderCreated(const wxString& name, FtpBrowseItem item)
{
    if (target_ != nullptr)
        wxQueueEvent(target_, new FtpFolderCreatedEvent(name, wxTreeItemId(item), worker_));
}

// This event's constructor takes the worker before the item, the reverse of the listing and folder
// events.
void FtpBrowseEventSink::OnBrowseError(const wxString& text, int result, bool urgent, FtpBrowseItem item)
{
    if (target_ != nullptr)
        wxQueueEvent(target_, new FtpBrowseErrorEvent(text, result, urgent, worker_, wxTreeItemId(item)));
}

void FtpBrowseEventSink::OnConnected(bool ok, const wxString& text)
{
    if (target_ != nullptr)
        wxQueueEvent(target_, new FtpConnectedEvent(ok, text, worker_));
}
