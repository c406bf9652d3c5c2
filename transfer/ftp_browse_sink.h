#pragma once
// What one FTP folder browser worker reports, and the requests it serves. The browser dialog
// implements FtpBrowseSink (each operation runs on the worker's thread and only queues an event
// for the dialog); the worker pool (transfer/ftp_browser_pool.h) makes one sink a worker through
// the maker the dialog gives it.
#include <vector>
#include <wx/string.h>

#include "transfer/ftp_listing_parser.h"

// The dialog's tree item that a request belongs to, carried through untouched: the dialog passes
// wxTreeItemId::GetID() and gets its item back with wxTreeItemId(item). The transfer layer never
// looks inside (it has no windows).
using FtpBrowseItem = void*;

enum FtpBrowseRequestKind { kFtpBrowseList = 0, kFtpBrowseMakeFolder = 1 };

struct FtpBrowseRequest {
    int kind = kFtpBrowseList;
    wxString path;        // the folder to list, or the parent of the new folder; absolute ("/", "/a/b")
    wxString name;        // the new folder's name; empty for a listing
    FtpBrowseItem item = nullptr;
    bool urgent = false;  // the user's own request: served before the others
};

class FtpBrowseSink {
public:
    virtual ~FtpBrowseSink() = default;
    // The folders and links of a listed folder (links that lead to files, "." and ".." removed).
    virtual void OnListing(const std::vector<FtpListEntry>& entries, FtpBrowseItem item) = 0;
    // A folder named `name` was made in the folder of `item`.
    virtual void OnFolderCreated(const wxString& name, FtpBrowseItem item) = 0;
    // A request failed: the text for the user and the transfer result code (libcurl's).
    virtual void OnBrowseError(const wxString& text, int result, bool urgent, FtpBrowseItem item) = 0;
    // The worker's connection attempt ended; `text` says why it failed ("" when ok).
    virtual void OnConnected(bool ok, const wxString& text) = 0;
};
