/*
 * Runs PHP's built-in web server for a test and exchanges data with it through files in one
 * temporary folder. The constructor lays out that folder, and Start hands its paths to the server
 * process in environment variables. Replies and path statuses live in maps, which are written out
 * whole to the control file after every change. In the other direction, the logs are read afresh
 * from disk on each call and split into lines and fields. Options are read at launch, so they must
 * be set before Start.
 */
#include "tests/rig/php_fixture.h"

#include <chrono>
#include <cstdio>
#include <sys/stat.h>
#include <thread>

namespace rig {

namespace {

// Packs three bytes into 24 bits and emits four 6-bit digits. One or two bytes left over are
// padded with '=': "M" (0x4D) gives digits 19 and 16, so "TQ==". Empty input gives an empty
// string.
std::string Base64(const std::string& bytes)
{
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The bound is written as i + 2 < size because size() - 2 would wrap round for input shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

// A JSON string of ASCII text (keys: commands and path prefixes).
std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Turns %XX into its byte, so "%41" gives 4 * 16 + 1 = 65, "A". A '%' without two hex digits after
// it is kept as it stands.
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Keeps empty fields, so positions stay meaningful: "a", two tabs and "b" give three fields. Even
// an empty line gives one field.
std::vector<std::string> SplitTabs(const std::string& line)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    while (true) {
        size_t tab = line.find('\t', pos);
        fields.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
        if (tab == std::string::npos)
            return fields;
        pos = tab + 1;
    }
}

}  // namespace

std::vector<std::string> ScriptQuery::Values(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& parameter : parameters)
        if (parameter.first == name)
            values.push_back(parameter.second);
    return values;
}

std::string ScriptQuery::Command() const
{
    std::vector<std::string> values = Values("cmd");
    return values.empty() ? std::string() : values.front();
}

std::string RigScript(const std::string& fileName)
{
    return ReadFile(std::string(RIG_DIR) + "/php/" + fileName);
}

PhpFixture::PhpFixture(const std::string& docRoot)
{
    // The folder has to exist first, since every path below is built from it.
    dir_ = MakeTempDir("php");
    docRoot_ = docRoot;
    if (docRoot_.empty()) {
        docRoot_ = dir_ + "/www";
        mkdir(docRoot_.c_str(), 0700);
    }
    logPath_ = dir_ + "/requests.log";
    outputPath_ = dir_ + "/server.out";
    controlPath_ = dir_ + "/control.json";
    queryLogPath_ = dir_ + "/queries.log";
    // Both logs start out as empty files, and the control file is written at once, so all three
    // exist before the server runs.
    WriteFile(logPath_, std::string());
    WriteFile(queryLogPath_, std::string());
    WriteControl();
}

// The server is stopped before its folder goes, because it still has its output file there. A
// document root passed in by the caller is not removed.
PhpFixture::~PhpFixture()
{
    Stop();
    RemoveTree(dir_);
}

bool PhpFixture::Launch()
{
    std::vector<std::string> argv = {"php", "-S", "127.0.0.1:" + std::to_string(port_), "-d", "display_errors=0",
                                     "-t", docRoot_, std::string(RIG_DIR) + "/php/router.php"};
    std::vector<std::string> env = {"PHP_CLI_SERVER_WORKERS=4", "RIG_REQUEST_LOG=" + logPath_,
                                    "RIG_AUTH_PREFIX=" + options.authPrefix, "RIG_AUTH_USER=" + options.authUser,
                                    "RIG_AUTH_PASSWORD=" + options.authPassword,
                                    "RIG_DIR=" + std::string(RIG_DIR), "RIG_CONTROL=" + controlPath_,
                                    "RIG_QUERY_LOG=" + queryLogPath_,
                                    "RIG_CONFIG_COMMANDS=" + options.configCommandsDir,
                                    "RIG_DELAY_MS=" + std::to_string(options.delayMs)};
    // The output file is appended to, so text from an earlier try stays in it. Its size before the
    // start tells WaitForPhpServer where this server's own output begins.
    const size_t outputFrom = ReadFile(outputPath_).size();
    if (!process_.Start(argv, env, outputPath_))
        return false;
    return WaitForPhpServer(process_, outputPath_, outputFrom, port_, 15000);
}

bool PhpFixture::Start()
{
    if (started_)
        return true;
    // A fixed port gets a single try, and the failed process is stopped here. StartOnFreePort does
    // that itself between its tries.
    if (options.port > 0) {
        port_ = options.port;
        started_ = Launch();
        if (!started_)
            process_.Stop();
        return started_;
    }
    // port_ is passed by reference and set before each call of the lambda, so Launch and the
    // address it builds use the port just picked.
    started_ = StartOnFreePort(port_, process_, [this] { return Launch(); });
    return started_;
}

void PhpFixture::Stop()
{
    process_.Stop();
    started_ = false;
}

std::string PhpFixture::Url() const
{
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

// Creates each parent folder from the top down: "a/b/c.php" makes "a", then "a/b", then writes the
// file. A folder that is already there just makes mkdir fail, which is ignored.
void PhpFixture::AddFile(const std::string& relativePath, const std::string& content)
{
    std::string path = docRoot_;
    size_t pos = 0;
    while ((pos = relativePath.find('/', pos)) != std::string::npos) {
        mkdir((docRoot_ + "/" + relativePath.substr(0, pos)).c_str(), 0700);
        ++pos;
    }
    WriteFile(docRoot_ + "/" + relativePath, content);
}

std::string PhpFixture::RequestLog() const
{
    return ReadFile(logPath_);
}

std::vector<std::string> PhpFixture::RequestLines() const
{
    std::vector<std::string> lines;
    std::string log = RequestLog();
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        // A last line without its newline may still be being written, so it is left out; a later
        // call returns it once complete.
        if (end == std::string::npos)
            break;
        lines.push_back(log.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::string PhpFixture::ServerOutput() const
{
    return ReadFile(outputPath_);
}

// Builds the whole file from both maps. Bodies go through Base64 because they may hold any bytes,
// and fields at their defaults are omitted: the body "ok" for "ping" becomes "ping": {"b64":
// "b2s="}.
void PhpFixture::WriteControl()
{
    std::string json = "{\"replies\": {";
    bool first = true;
    for (const auto& entry : replies_) {
        json += (first ? "" : ", ") + JsonString(entry.first) + ": {\"b64\": \"" + Base64(entry.second.body) + "\"";
        if (entry.second.status > 0)
            json += ", \"status\": " + std::to_string(entry.second.status);
        if (entry.second.cut)
            json += ", \"cut\": true";
        if (entry.second.delayMs > 0)
            json += ", \"delay_ms\": " + std::to_string(entry.second.delayMs);
        json += "}";
        first = false;
    }
    json += "}, \"paths\": {";
    first = true;
    for (const auto& entry : pathStatus_) {
        json += (first ? "" : ", ") + JsonString(entry.first) + ": " + std::to_string(entry.second);
        first = false;
    }
    json += "}}\n";
    // Written aside and renamed, so that a script never reads half a file.
    WriteFile(controlPath_ + ".new", json);
    rename((controlPath_ + ".new").c_str(), controlPath_.c_str());
}

void PhpFixture::SetReply(const std::string& command, const ScriptReply& reply)
{
    replies_[command] = reply;
    WriteControl();
}

// Only the replies go; path statuses stay in force.
void PhpFixture::ClearReplies()
{
    replies_.clear();
    WriteControl();
}

void PhpFixture::SetPathStatus(const std::string& prefix, int status)
{
    pathStatus_[prefix] = status;
    WriteControl();
}

// Each line holds the script, the raw query and then one name=value field per parameter, separated
// by tabs. The log is not emptied between calls, so the result covers every query since the
// fixture was made.
std::vector<ScriptQuery> PhpFixture::ScriptQueries() const
{
    std::vector<ScriptQuery> queries;
    std::string log = ReadFile(queryLogPath_);
    size_t pos = 0;
    while (pos < log.size()) {
        size_t end = log.find('\n', pos);
        if (end == std::string::npos)
            break;
        std::vector<std::string> fields = SplitTabs(log.substr(pos, end - pos));
        pos = end + 1;
        if (fields.size() < 2)
            continue;
        ScriptQuery query;
        query.script = fields[0];
        query.raw = fields[1];
        for (size_t i = 2; i < fields.size(); ++i) {
            // The field is split at its first '=' before decoding, so an encoded one stays part of
            // the text: "a%3Db=c" gives the name "a=b" and the value "c". Without '=' the whole
            // field is the name and the value is empty.
            size_t eq = fields[i].find('=');
            query.parameters.emplace_back(PercentDecoded(fields[i].substr(0, eq)),
                                          eq == std::string::npos ? std::string() : PercentDecoded(fields[i].substr(eq + 1)));
        }
        queries.push_back(query);
    }
    return queries;
}

// A query without a "cmd" parameter still adds an empty string, so the result has one entry per
// query of that script.
std::vector<std::string> PhpFixture::Commands(const std::string& script) const
{
    std::vector<std::string> commands;
    for (const ScriptQuery& query : ScriptQueries())
        if (query.script == script)
            commands.push_back(query.Command());
    return commands;
}

} // namespace rig
