#include "transfer/site_chmod.h"

CURLcode SetPermissionFindingForm(CTransferClient& client, const wxString& url, const wxString& path,
                                  const wxString& mode, bool keepHandle, ServerCaps& caps)
{
    if (caps.chmodQuoteDecided) {
        QuoteChmodPath = caps.chmodQuotePath;
        return client.FTPSetPermission(url, path, mode, keepHandle);
    }
    CURLcode result = CURLE_OK;
    for (const bool quoted : {true, false}) {
        QuoteChmodPath = quoted;
        result = client.FTPSetPermission(url, path, mode, keepHandle);
        if (result == CURLE_OK) {
            caps.chmodQuoteDecided = true;
            caps.chmodQuotePath = quoted;
            caps.chmodWorks = true;
            break;
        }
    }
    return result;
}

wxString ChmodFormLogLine(const ServerCaps& caps)
{
    return caps.chmodQuotePath ? wxT("CHMOD successful - using double quotes for path.\n")
                               : wxT("CHMOD successful - not using quotes for path.\n");
}

void KeepChmodForm(const ServerCaps& found, ServerCaps& stored)
{
    stored.chmodQuoteDecided = found.chmodQuoteDecided;
    stored.chmodQuotePath = found.chmodQuotePath;
    stored.chmodWorks = found.chmodWorks;
}
