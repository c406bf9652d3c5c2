#pragma once
// Payload archives for the upload and local-install tests: a tree like a small PHP application
// (nested folders, an empty file, files around the 16384-byte hand-over point, a few hundred KB,
// a name with a blank, more files than connections), written as zip or tar.gz inside a larger
// file, plus a worker that runs a job the way the install thread does, and recording sinks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "transfer/install_sinks.h"
#include "engine/threads/pausable_thread.h"
#include "package/text_bytes.h"
#include "tests/rig/process.h"
#include "tools/packer/tar_gz_writer.h"
#include "tools/packer/zip_writer.h"
#include "transfer/transfer_progress_sink.h"

namespace payload {

// The last paragraph of every message about a package that can never install.
inline const std::string kNewCopy =
    "Please get a new copy of this installer; if that one is damaged too, contact the provider of this product.";
// The message about a payload that cannot be read.
inline const std::string kUnreadablePackage = "The package is damaged: its archive cannot be read.\n\n" + kNewCopy;

inline std::string Pattern(size_t size, int seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return out;
}

struct Item {
    std::string name;   // inside the archive ("app/..."); folders end with "/"
    std::string data;
    unsigned mode = 0;  // 0: none (zip without a mode); tar always gets one
};

// The tree; `extraFiles` small files are added to outnumber the connections.
inline std::vector<Item> AppTree(int extraFiles = 12)
{
    std::vector<Item> items;
    items.push_back({"app/", "", 0755});
    items.push_back({"app/index.php", "<?php echo 'hello';\n", 0644});
    items.push_back({"app/empty.txt", "", 0644});
    items.push_back({"app/with blank.php", Pattern(700, 1), 0640});
    items.push_back({"app/lib/", "", 0755});
    items.push_back({"app/lib/edge-16383.bin", Pattern(16383, 2), 0644});
    items.push_back({"app/lib/edge-16384.bin", Pattern(16384, 3), 0600});
    items.push_back({"app/lib/edge-16385.bin", Pattern(16385, 4), 0644});
    items.push_back({"app/lib/sub/", "", 0750});
    items.push_back({"app/lib/sub/deep/", "", 0755});
    items.push_back({"app/lib/sub/deep/big.bin", Pattern(300 * 1024 + 17, 5), 0755});
    items.push_back({"app/lib/sub/deep/custom.php", "<?php // custom\n", 01640});
    items.push_back({"app/assets/", "", 0755});
    for (int i = 0; i < extraFiles; ++i)
        items.push_back({"app/assets/f" + std::to_string(i) + ".css", Pattern(100 + i * 611, 10 + i), 0644});
    return items;
}

// Many middle-sized files (for cancels in mid-upload).
inline std::vector<Item> ManyFiles(int count, size_t size)
{
    std::vector<Item> items;
    items.push_back({"app/", "", 0755});
    items.push_back({"app/d/", "", 0755});
    for (int i = 0; i < count; ++i)
        items.push_back({"app/d/file" + std::to_string(i) + ".bin", Pattern(size, i), 0644});
    return items;
}

inline std::string BuildZip(const std::vector<Item>& items, bool withModes)
{
    packer::ZipWriter zip;
    for (const Item& item : items) {
        std::optional<uint32_t> mode;
        if (withModes && item.mode != 0)
            mode = item.mode;
        if (!item.name.empty() && item.name.back() == '/')
            zip.AddFolder(item.name, mode);
        else
            zip.AddFile(item.name, item.data, mode, item.data.size() % 2 == 0);
    }
    return zip.Build();
}

inline std::string BuildTarGz(const std::vector<Item>& items)
{
    packer::TarWriter tar;
    for (const Item& item : items) {
        if (!item.name.empty() && item.name.back() == '/')
            tar.AddFolder(item.name, item.mode ? item.mode : 0755);
        else
            tar.AddFile(item.name, item.data, item.mode ? item.mode : 0644);
    }
    return tar.BuildTarGz();
}

// The archive lies inside a larger file, as the payload lies inside the installation executable.
struct Section {
    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
};

inline Section WriteSection(const std::string& dir, const std::string& archiveBytes)
{
    Section section;
    section.path = dir + "/installer.bin";
    const std::string before = Pattern(333, 99);
    rig::WriteFile(section.path, before + archiveBytes + Pattern(77, 98));
    section.offset = static_cast<std::int64_t>(before.size());
    section.length = static_cast<std::int64_t>(archiveBytes.size());
    return section;
}

// The files and folders expected below the install folder (names relative to it, the top folder
// replaced by `packageFolder`).
inline std::map<std::string, std::string> ExpectedTree(const std::vector<Item>& items, const std::string& packageFolder)
{
    std::map<std::string, std::string> out;
    for (const Item& item : items) {
        const size_t slash = item.name.find('/');
        std::string rel = packageFolder.empty() ? item.name.substr(slash + 1) : packageFolder + item.name.substr(slash);
        if (rel.empty())
            continue;
        out[rel] = item.data;
    }
    return out;
}

// What is on disk below root: files with their bytes, folders as "name/" with "".
inline void ReadTree(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out)
{
    DIR* dir = opendir((root + "/" + rel).c_str());
    if (!dir)
        return;
    while (dirent* item = readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = rel + name;
        struct stat info {};
        if (lstat((root + "/" + path).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            out[path + "/"] = "";
            ReadTree(root, path + "/", out);
        } else {
            out[path] = rig::ReadFile(root + "/" + path);
        }
    }
    closedir(dir);
}

inline std::map<std::string, std::string> TreeBelow(const std::string& root)
{
    std::map<std::string, std::string> out;
    ReadTree(root, "", out);
    return out;
}

inline int ModeOf(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return -1;
    return static_cast<int>(info.st_mode & 07777);
}

// Runs one job body on its own thread, like an install worker: check points, pause and cancel
// reach an attached transfer job.
class TestWorker final : public PausableThread {
public:
    explicit TestWorker(std::function<bool(TestWorker&)> body) : body_(std::move(body)) {}
    ~TestWorker() override { StopAndJoin(); }
    bool Start() { return Run(); }
    bool Result() const { return result_.load(); }
    // Joins with a bound; false when the job did not end in time.
    bool Finish(int milliseconds = 60000)
    {
        if (!WaitForEnd(milliseconds))
            return false;
        Join();
        return true;
    }

protected:
    void Entry() override { result_ = body_(*this); }

private:
    std::function<bool(TestWorker&)> body_;
    std::atomic<bool> result_{false};
};

// Records errors, steps and progress; can hold the job at a chosen point.
struct RecordingSink : public InstallProgressSink, public ExtractProgressSink, public ChmodProgressSink,
                       public DeleteProgressSink, public TransferProgressSink {
    struct ErrorCall {
        int code;
        std::string text;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ErrorCall> errors;
    std::vector<int> steps;
    int chmodReports = 0;
    int deleteReports = 0;
    int deleteReportsOutOfRange = 0;
    long long lastExtractDone = 0;

    // Once this many bytes are finished (upload) or written (extract), `onThreshold` runs once
    // on the reporting thread, and the reporter then waits until `release` is set (bounded).
    long long threshold = -1;
    std::function<void()> onThreshold;
    std::atomic<bool> reached{false};
    std::atomic<bool> release{false};

    bool OnStep(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        steps.push_back(code);
        return true;
    }
    bool OnProgress(int, long long, long long, long long, long long, long long, const wxString&, int, int) override
    {
        return true;
    }
    bool OnFinished(int, const wxString&) override { return true; }
    void OnError(int code, const wxString& text, bool, bool, int) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back({code, WxToBytes(text)});
        }
        changed.notify_all();
    }
    bool WaitForError(int milliseconds)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !errors.empty(); });
    }
    std::vector<ErrorCall> Errors()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    void Hold(long long done)
    {
        if (threshold < 0 || done < threshold || reached.exchange(true))
            return;
        if (onThreshold)
            onThreshold();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!release.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // ExtractProgressSink
    void OnExtractStart() override {}
    bool OnExtractProgress(long long, long long overallDone, long long, long long, const wxString&, int, int) override
    {
        lastExtractDone = overallDone;
        Hold(overallDone);
        return true;
    }
    void OnExtractDone() override {}

    // ChmodProgressSink / DeleteProgressSink
    void OnChmodStep(int) override {}
    void OnChmodProgress(int, const wxString&, int, int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++chmodReports;
    }
    void OnDeleteStep(int) override {}
    void OnDeleteProgress(int, int left, int total, const wxString&, int, int) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++deleteReports;
        if (left < 0 || left > total)
            ++deleteReportsOutOfRange;  // a progress bar would be set past its ends
    }

    // TransferProgressSink (the upload relay's place)
    bool OnTransferProgress(double, double, double, double, const wxString&, int, int) override
    {
        Hold(finishedBytes);
        return false;
    }
    void OnTransferDone() override {}
    void OnTransferStart() override {}
    void SetDownload(bool) override {}
};

// Starts a cancel of the worker once the sink is held, lets the sink go, and waits for the end.
inline bool CancelWhenHeld(RecordingSink& sink, PausableThread& worker, int milliseconds = 30000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!sink.reached.load() && !worker.HasEnded() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!sink.reached.load())
        return false;
    std::thread canceller([&worker] { worker.Cancel(); });
    // The held job goes on only once it is cancelled.
    rig::WaitUntil([&worker] { return worker.IsCancelled(); }, milliseconds);
    sink.release = true;
    canceller.join();
    return true;
}

// Runs one job step on a worker of its own, cancelled once `holder` is held when one is given;
// false when the worker could not start or did not end in time.
template <typename Env, typename Step>
bool RunStepOnWorker(Env& env, Step step, bool& result, RecordingSink* holder = nullptr)
{
    TestWorker worker([&env, step](TestWorker& self) {
        env.worker = &self;
        return step(env);
    });
    if (!worker.Start())
        return false;
    if (holder && !CancelWhenHeld(*holder, worker))
        ADD_FAILURE() << "the job never reached the cancel point";
    const bool ended = worker.Finish();
    result = worker.Result();
    return ended;
}

} // namespace payload
