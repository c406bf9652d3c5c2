#include "tests/rig/loader_service.h"

#include <chrono>
#include <sys/stat.h>

#include "package/digests.h"
#include "tools/packer/tar_gz_writer.h"

namespace rig {

namespace {

// The test script in LoaderPackage spells this file name out again, so the two must change
// together.
const char kLibraryName[] = "korvane/korvane_loader_lin_x86-64.so";

std::string LibraryBytes()
{
    // Bytes that do not compress, so that the package takes many pieces to download.
    std::string bytes = "\x7f" "ELF loader stand-in ";
    // A fixed seed makes the bytes the same on every call, so a test can rebuild the library and
    // compare. It must not be 0, because the shifts and XORs below would then yield zeros forever.
    uint32_t state = 2463534242u;
    for (int i = 0; i < 60000; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes.push_back(static_cast<char>(state & 0xFF));
    }
    return bytes;
}


}  // namespace

LoaderService::LoaderService()
{
    dir_ = MakeTempDir("loader-service");
    state_ = dir_ + "/state";
    ::mkdir(state_.c_str(), 0700);
    outputPath_ = dir_ + "/server.out";
    // The log exists, empty, before the first request, so Requests can be called at any time.
    WriteFile(state_ + "/requests.log", std::string());
    SetControl(LoaderServiceControl());
}

LoaderService::~LoaderService()
{
    Stop();
    RemoveTree(dir_);
}

bool LoaderService::Launch()
{
    const std::vector<std::string> argv = {"php", "-S", "127.0.0.1:" + std::to_string(port_), "-d", "display_errors=0",
                                           "-t", state_, std::string(RIG_DIR) + "/php/loader_service/service.php"};
    const size_t outputFrom = ReadFile(outputPath_).size();
    if (!process_.Start(argv, {"PHP_CLI_SERVER_WORKERS=4", "RIG_LOADER_STATE=" + state_}, outputPath_))
        return false;
    return WaitForPhpServer(process_, outputPath_, outputFrom, port_, 15000);
}

bool LoaderService::Start()
{
    // A second call while started launches nothing; after a failure or a Stop it tries again.
    if (!started_)
        started_ = StartOnFreePort(port_, process_, [this] { return Launch(); });
    return started_;
}

void LoaderService::Stop()
{
    process_.Stop();
    started_ = false;
}

std::string LoaderService::Address() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoaderService::SetArchive(const std::string& bytes) { WriteFile(state_ + "/loaders.tar.gz", bytes); }

namespace {

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    // The unsigned type matters: bytes from 0x80 up would be negative as plain char on many
    // platforms and be taken for control characters. They pass unchanged, so the text should be
    // UTF-8.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

void LoaderService::SetControl(const LoaderServiceControl& control)
{
    const std::string json = "{\"test\": {\"status\": " + std::to_string(control.testStatus) +
                             ", \"body\": " + JsonText(control.testBody) + "}, \"info\": " + JsonText(control.info) +
                             ", \"dl\": " + JsonText(control.dl) + ", \"delayMs\": " + std::to_string(control.delayMs) +
                             "}";
    // The new content is written beside the old and then renamed over it, so the server reads
    // either the old control or the new one, never half a file.
    WriteFile(state_ + "/control.json.new", json);
    ::rename((state_ + "/control.json.new").c_str(), (state_ + "/control.json").c_str());
}

std::vector<std::string> LoaderService::Requests() const
{
    std::vector<std::string> lines;
    const std::string log = ReadFile(state_ + "/requests.log");
    size_t start = 0;
    // Only lines that end in a newline are taken; a last line still being written is left for the
    // next call.
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

std::vector<std::string> LoaderService::Commands() const
{
    std::vector<std::string> commands;
    for (const std::string& line : Requests())
        commands.push_back(line.substr(0, line.find('\t')));
    return commands;
}

std::string LoaderPackage(LoaderKind kind)
{
    const std::string library = LibraryBytes();
    packer::TarWriter tar;
    tar.AddFolder("korvane/");
    if (kind != LoaderKind::WithoutLibrary)
        tar.AddFile(kLibraryName, library, 0644);
    // This promises 1000 bytes, but 'success 3.1' is only 11 long, so the client sees the reply
    // end early.
    const std::string cutOff = kind == LoaderKind::TestCutsOff ? "    header('Content-Length: 1000');\n" : "";
    // The digest of the full library is written into the script, so a missing, shortened or
    // altered library gives 'the loader is missing'. WithoutLibrary packages carry the digest too
    // and therefore give that answer as long as no library is put beside the script.
    tar.AddFile("korvane/korvane-encoded-file.php",
                "<?php\n// Answers like an encoded script: only with the loader library whole beside it.\n"
                "$library = __DIR__ . '/korvane_loader_lin_x86-64.so';\n"
                "if (isset($_GET['cmd']) && $_GET['cmd'] === 'version') {\n" +
                    cutOff + "    echo is_file($library) && md5_file($library) === '" + Md5HexLower(library) +
                    "' ? 'success 3.1' : 'the loader is missing';\n}\n",
                0644);
    tar.AddFile("korvane/korvane-loader-helper.php", "<?php echo 'How to install the loader by hand';", 0644);
    tar.AddFile("korvane/docs/README.txt", "Loader read-me\n", 0644);
    return tar.BuildTarGz();
}

std::set<std::string> LoaderPackageTree(LoaderKind kind)
{
    // Folders end in a slash. LoaderPackage adds no entry of its own for docs/, but unpacking
    // README.txt creates it, so it is listed.
    std::set<std::string> tree = {"korvane/", "korvane/korvane-encoded-file.php", "korvane/korvane-loader-helper.php",
                                  "korvane/docs/", "korvane/docs/README.txt"};
    if (kind != LoaderKind::WithoutLibrary)
        tree.insert(kLibraryName);
    return tree;
}

std::string HostileLoaderPackage()
{
    // Two ordinary entries come first, then four that leave korvane/ in different ways: a parent
    // step (korvane/../escaped.php resolves to escaped.php), an absolute path, a file beside the
    // folder and a symbolic link to a system file.
    packer::TarWriter tar;
    tar.AddFolder("korvane/");
    tar.AddFile("korvane/korvane-encoded-file.php", "<?php echo 'success';", 0644);
    tar.AddFile("korvane/../escaped.php", "<?php // outside", 0644);
    tar.AddFile("/tmp/absolute-loader-file.php", "<?php // absolute", 0644);
    tar.AddFile("beside-the-loader-folder.php", "<?php // beside", 0644);
    tar.AddSymlink("korvane/link", "/etc/passwd");
    return tar.BuildTarGz();
}

}  // namespace rig
