/*
 * Runs the installer's remote jobs against live local FTP and web servers and records what they
 * report. Start brings up both servers and aims a fresh context at them, with the recorder as its
 * progress sink. A run method starts one job with the same recorder, then polls the context's
 * thread list until no worker runs. Workers write to the recorder while the test reads it, so one
 * mutex guards its lines and its hook.
 */
#include "tests/rig/remote_rig.h"

#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "engine/threads/install_thread_list.h"
#include "package/text_bytes.h"

namespace rig {

void JobReports::Add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

// The hook is copied under the lock and called after it is released, because std::mutex is not
// recursive and a hook that calls Lines() or Clear() would otherwise block itself. The step's line
// is added first, so the hook already finds it.
void JobReports::OnCheckStep(int code)
{
    Add("check-step " + std::to_string(code));
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (code == hookCode_)
            hook = hook_;
    }
    if (hook)
        hook();
}

void JobReports::OnCheckResult(bool ok) { Add(std::string("check-result ") + (ok ? "true" : "false")); }

void JobReports::OnCheckFailed(int replyCode, int transferCode, const wxString& text)
{
    Add("check-failed " + std::to_string(replyCode) + " " + std::to_string(transferCode) + " " + WxToBytes(text));
}

void JobReports::OnPackageDamaged(const wxString& text) { Add("package-damaged " + WxToBytes(text)); }

void JobReports::OnUtilityFilesUploaded() { Add("files-uploaded"); }

bool JobReports::OnStep(int code)
{
    Add("step " + std::to_string(code));
    return true;
}

bool JobReports::OnFinished(int code, const wxString& text)
{
    Add("finished " + std::to_string(code) + " " + WxToBytes(text));
    return true;
}

void JobReports::OnError(int code, const wxString& text, bool, bool, int)
{
    Add("error " + std::to_string(code) + " " + WxToBytes(text));
}

std::vector<std::string> JobReports::Lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

namespace {

// Only a match at position 0 counts, so "check-step 80" is not taken for a "step " line. With the
// prefix "check-step " the same line yields 80.
std::vector<int> CodesOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<int> codes;
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            codes.push_back(std::atoi(line.c_str() + prefix.size()));
    return codes;
}

}  // namespace

std::vector<int> JobReports::CheckSteps() const { return CodesOf(Lines(), "check-step "); }
std::vector<int> JobReports::Steps() const { return CodesOf(Lines(), "step "); }

std::string JobReports::Last(const std::string& prefix) const
{
    // Searches a copy, so the lock is not held during the walk from the newest line back.
    std::vector<std::string> lines = Lines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return *it;
    return std::string();
}

void JobReports::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// There is one slot: a second call replaces the first hook. The hook stays set after it ran, so it
// runs again if the same code is reported again.
void JobReports::OnCheckStepDo(int code, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hookCode_ = code;
    hook_ = std::move(hook);
}

packer::PackageBuilder UtilityScriptPackage()
{
    packer::PackageBuilder builder;
    builder.fields.defaultFolderName = "shop";
    builder.fields.pingScript = packer::PackagedScript{"ping.php", RigScript("ping.php")};
    builder.fields.configScript = packer::PackagedScript{"config.php", RigScript("config.php")};
    builder.fields.encodedTestScript = packer::PackagedScript{"encoded.php", RigScript("encoded_test.php")};
    static const char loaderController[] = "<?php // loader controller\n\0\x01\x02 end";
    // The explicit length keeps the bytes behind the embedded zero, where a plain C string would
    // end; the minus 1 drops the literal's own terminator.
    builder.fields.loaderControllerScript =
        packer::PackagedScript{"loader-controller.php", std::string(loaderController, sizeof loaderController - 1)};
    builder.AddPayloadFile("shop/index.php", "<?php echo 'shop';\n");
    builder.AddLocalizedFile("en", "readme.txt", "Read me");
    return builder;
}

// The web root is built from ftp.Root(), so ftp must stay declared before php in the struct.
RemoteRig::RemoteRig(const std::string& webRoot)
    : php(webRoot.empty() ? ftp.Root() : ftp.Root() + "/" + webRoot), contextRig("remote")
{
    if (!webRoot.empty())
        ::mkdir(php.DocRoot().c_str(), 0755);
}

// The context holds a pointer to reports, so its threads are stopped here, before the members are
// destroyed; reports, declared last, would go first.
RemoteRig::~RemoteRig()
{
    if (contextRig.context)
        contextRig.context->StopAllThreads();
}

bool RemoteRig::Start() { return Start(UtilityScriptPackage()); }

bool RemoteRig::Start(const packer::PackageBuilder& package)
{
    if (!ftp.Start() || !php.Start())
        return false;
    // Made only once both servers have started, since the FTP port and the web address are read
    // from them below.
    CInstallerContext& context = contextRig.Make(package);
    context.SetRemote(true);
    context.SetFtpAccount(wxT("127.0.0.1"), wxString(), BytesToWx(ftp.options.user), BytesToWx(ftp.options.password));
    context.SetFtpPort(ftp.Port());
    context.SetPackageFolderName(wxT("shop"));
    context.SetWorkFolderName(wxT("qtz-work-dir-1"));
    context.SetHttpUrl(BytesToWx(php.Url()));
    context.SetProgressSink(&reports);
    return true;
}

// The deadline is looked at only while something still runs, so an idle context gives true even
// with a timeout of 0. After a timeout nothing is reaped.
bool RemoteRig::WaitUntilIdle(int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Context().GetThreadList().RunningCount() > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Context().GetThreadList().ReapFinished();
    return true;
}

bool RemoteRig::RunFtpCheck(int timeoutMs)
{
    return Context().StartFtpCheck(&reports) && WaitUntilIdle(timeoutMs);
}

bool RemoteRig::RunUrlTest(int timeoutMs)
{
    return Context().StartUrlTest(&reports) && WaitUntilIdle(timeoutMs);
}

std::string RemoteRig::LogText()
{
    return ReadFile(WxToBytes(Context().GetLogPath()));
}

} // namespace rig
