#pragma once
// Progress of a server-side job (the server-to-server loader transfer): the utility script prints
// marks such as "(3/10)" as it works; the last complete mark in the reply received so far becomes
// OnProgress(5, 0, n, 0, m, n, item name, 1, 1) on the context's sink. One lives in each worker.
#include <string>

#include <wx/string.h>

#include "engine/threads/install_host.h"
#include "engine/threads/pausable_thread.h"
#include "transfer/transfer_progress_sink.h"

class ServerProgressRelay : public TransferProgressSink {
public:
    ServerProgressRelay(InstallHost* host, PausableThread* thread) : host_(host), thread_(thread) { }

    bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow, const wxString& filePath,
                            int fileIndex, int fileCount) override;
    void OnTransferDone() override { }
    void OnTransferStart() override { }
    void SetDownload(bool) override { }

    // The reply being received (the transfer client's response bytes); set before the transfer.
    void SetText(const std::string* text) { text_ = text; }
    // Sent as the item name; empty until the loader transfer sets "Loader Package".
    void SetItemName(const wxString& name) { itemName_ = name; }
    const wxString& GetItemName() const { return itemName_; }

private:
    InstallHost* host_;
    PausableThread* thread_;
    const std::string* text_ = nullptr;
    wxString itemName_;
};
