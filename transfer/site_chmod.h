#pragma once
// SITE chmod in the form the server takes. Servers differ on the path: most take it in double
// quotes, stock vsftpd only plain (it reads the quotes as part of the name and refuses). The form
// is found by the first chmod a job sends to a server whose form is not decided yet (the FTP
// check's on its tmp folder, or a configuration save when no check ran, as when a previous
// install is configured), and is kept in ServerCaps and in QuoteChmodPath, which every
// FTPSetPermission follows.
#include <wx/string.h>

#include "transfer/server_caps.h"
#include "transfer/transfer_client.h"

// FTPSetPermission (url, path, mode, keepHandle) in the decided form. When caps hold none, the
// quoted form goes first and, when that fails, the plain one; the first the server accepts
// decides it (caps' chmodQuoteDecided, chmodQuotePath and chmodWorks, and QuoteChmodPath). When
// neither is accepted nothing is decided. The result of the last command sent.
CURLcode SetPermissionFindingForm(CTransferClient& client, const wxString& url, const wxString& path,
                                  const wxString& mode, bool keepHandle, ServerCaps& caps);

// The log line that tells the form decided in caps.
wxString ChmodFormLogLine(const ServerCaps& caps);
// Copies the three chmod fields above from found into stored (the context's record, which other
// fields of may have changed since found was copied from it).
void KeepChmodForm(const ServerCaps& found, ServerCaps& stored);
