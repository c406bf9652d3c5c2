// Bench driver: one package upload (job 0's transfer, without the permission pass) or one local
// install from an archive file, timed. Used by bench/upload_bench.sh.
//
//   upload_bench upload <archive> zip|tgz <host> <port> <user> <password> <ftp folder> <package folder> <connections>
//   upload_bench local  <archive> zip|tgz <destination> <package folder>
//   upload_bench passes <archive> zip|tgz
//
// Prints "seconds <elapsed>" and exits 0 when the job succeeded. UPLOAD_BENCH_ACTIVE=1 switches the
// uploads to active FTP (the transfer client's process-wide switch); UPLOAD_BENCH_CHMOD=1 runs the
// permission pass after the upload. "passes" prints the CPU seconds of splitting the archive's
// items into delete passes and of a permission pass over them that needs no command (every item
// has the server's default mode), with no server.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/jobs/local_install.h"
#include "engine/threads/pausable_thread.h"
#include "engine/jobs/package_upload.h"
#include "package/archive.h"
#include "package/installer_log.h"
#include "package/text_bytes.h"
#include "engine/archive/archive_factory.h"
#include "transfer/ftp_transfer_job.h"
#include "transfer/transfer_client.h"
#include "transfer/transfer_library.h"

namespace {

// A failed upload waits for its owner (the progress window) to cancel it: this is that owner.
struct ErrorPrinter : InstallProgressSink {
    std::atomic<bool> failed{false};
    bool OnStep(int) override { return true; }
    bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    bool OnFinished(int, const wxString&) override { return true; }
    void OnError(int code, const wxString& text, bool, bool, int) override
    {
        std::fprintf(stderr, "error %d: %s\n", code, WxToBytes(text).c_str());
        failed = true;
    }
};

class BenchWorker final : public PausableThread {
public:
    explicit BenchWorker(std::function<bool()> body) : body_(std::move(body)) {}
    ~BenchWorker() override { StopAndJoin(); }
    bool Start() { return Run(); }
    bool Result() const { return result_.load(); }

protected:
    void Entry() override { result_ = body_(); }

private:
    std::function<bool()> body_;
    std::atomic<bool> result_{false};
};

bool RunOnWorker(PackageJobEnv& env, ErrorPrinter& errors, bool (*job)(PackageJobEnv&))
{
    BenchWorker worker([&env, job] { return job(env); });
    env.worker = &worker;
    if (!worker.Start())
        return false;
    while (!worker.WaitForEnd(20)) {
        if (errors.failed.load()) {
            worker.Cancel();
            break;
        }
    }
    worker.WaitForEnd();
    worker.Join();
    return worker.Result() && !errors.failed.load();
}

double CpuSeconds()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The bookkeeping of the delete and permission passes over every item of the archive.
int Passes(PackageJobEnv& env)
{
    std::unique_ptr<archive> reader = MakeArchiveReader(env.archiveKind);
    if (!reader || !reader->OpenSection(env.installationPath, env.payloadOffset, env.payloadLength))
        return 1;
    InstallTarget target;
    target.remote = true;
    target.ftpHost = wxT("127.0.0.1");
    target.ftpPort = 9;
    CFTPTransferJob queueJob(false, false, ServerCaps(), nullptr, nullptr, env.log, wxString());
    if (!queueJob.QueueArchive(target, *reader))
        return 1;
    reader->Close();
    QueuedItems items;
    queueJob.TakeQueue(items);
    std::vector<FtpQueueEntry> entries;
    for (const QueuedItem& item : items)
        entries.push_back(item.Entry());
    double start = CpuSeconds();
    const size_t passes = CFTPTransferJob::PassesOf(entries).size();
    const double split = CpuSeconds() - start;
    SetServerFileMode(wxT("644"));
    SetServerFolderMode(wxT("755"));
    CFTPTransferJob permissions(false, false, ServerCaps(), nullptr, nullptr, env.log, wxString());
    start = CpuSeconds();
    const bool ran = permissions.RunItems(5, items, FtpModePermissions);
    const double pass = CpuSeconds() - start;
    std::printf("items %zu passes %zu split-cpu %.3f permission-pass-cpu %.3f commands-needed %d\n", items.size(),
                passes, split, pass, ran ? static_cast<int>(items.size()) - permissions.GetItemsDone() : -1);
    return ran ? 0 : 1;
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: upload_bench upload <archive> zip|tgz <host> <port> <user> <password> <ftp folder> "
                 "<package folder> <connections>\n"
                 "       upload_bench local <archive> zip|tgz <destination> <package folder>\n"
                 "       upload_bench passes <archive> zip|tgz\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return Usage();
    const std::string mode = argv[1];
    const std::string archivePath = argv[2];
    const std::string kind = argv[3];
    struct stat info {};
    if (stat(archivePath.c_str(), &info) != 0) {
        std::perror(archivePath.c_str());
        return 2;
    }
    InitTransferLibrary();
    if (const char* active = std::getenv("UPLOAD_BENCH_ACTIVE"))
        SetActiveFtpMode(std::string(active) == "1");
    InstallerLog log;
    ErrorPrinter errors;
    PackageJobEnv env;
    env.log = &log;
    env.progressSink = &errors;
    env.installationPath = archivePath;
    env.payloadOffset = 0;
    env.payloadLength = info.st_size;
    env.archiveKind = kind == "zip" ? ArchiveKindZip : kind == "tgz" ? ArchiveKindGzip : ArchiveKindNone;
    env.packageName = wxT("Bench");

    bool ok = false;
    const auto start = std::chrono::steady_clock::now();
    if (mode == "upload" && argc == 11) {
        env.target.remote = true;
        env.target.ftpHost = BytesToWx(argv[4]);
        env.target.ftpPort = std::atoi(argv[5]);
        env.target.ftpUser = BytesToWx(argv[6]);
        env.target.ftpPassword = BytesToWx(argv[7]);
        env.target.ftpFolder = BytesToWx(argv[8]);
        env.target.packageFolder = env.packageFolderName = BytesToWx(argv[9]);
        env.connections = std::atoi(argv[10]);
        env.caps.overwriteWorks = true;
        const char* chmod = std::getenv("UPLOAD_BENCH_CHMOD");
        env.caps.chmodWorks = chmod && std::string(chmod) == "1";
        SetServerFileMode(wxT("644"));
        SetServerFolderMode(wxT("755"));
        ok = RunOnWorker(env, errors, &UploadPackage);
    } else if (mode == "passes" && argc == 4) {
        return Passes(env);
    } else if (mode == "local" && argc == 6) {
        env.target.localDir = env.localFolder = BytesToWx(argv[4]);
        env.target.packageFolder = env.packageFolderName = BytesToWx(argv[5]);
        ok = RunOnWorker(env, errors, static_cast<bool (*)(PackageJobEnv&)>(&ExtractLocal));
    } else {
        return Usage();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.3f\n", seconds);
    return ok ? 0 : 1;
}
