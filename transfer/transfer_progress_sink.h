#pragma once
// Progress interface of a running transfer: the client reports to it, the FTP workers and the
// progress relays implement it.
#include <atomic>

#include <wx/string.h>

class TransferProgressSink {
public:
    virtual ~TransferProgressSink() = default;

    // The library's four figures and the client's progress context; true asks the transfer to abort.
    virtual bool OnTransferProgress(double dltotal, double dlnow, double ultotal, double ulnow,
                                    const wxString& filePath, int fileIndex, int fileCount) = 0;
    // A transfer has finished.
    virtual void OnTransferDone() = 0;
    // A transfer begins.
    virtual void OnTransferStart() = 0;
    // Whether the download or the upload figures count.
    virtual void SetDownload(bool download) = 0;

    // Written and read by the job's connection threads at once, hence atomic.
    std::atomic<long long> currentBytes{0};   // bytes of the file being read now
    std::atomic<long long> finishedBytes{0};  // bytes of finished files of this run, skipped ones included
    std::atomic<long long> sentBytes{0};      // bytes of finished files of this run that were really sent
    std::atomic<long long> totalBytes{0};     // bytes of the whole job
};
