#pragma once
// The one check for every name that comes from outside (an archive entry, a package item,
// a listing line, a server reply) before it becomes a local path, an FTP path or part of an
// FTP command. A name that fails never reaches the file system or the server.
#include <string>
#include <wx/string.h>

// A relative name of "/"-separated segments: not empty, no leading "/", no "\", no drive letter,
// no "", "." or ".." segment, no control character (CR, LF, NUL and the rest below 0x20, and 0x7F).
// One trailing "/" is allowed (a folder entry). On failure `why` (when given) says what is wrong.
bool IsSafeRelativeName(const std::string& name, std::string* why = nullptr);

// A single path component (a plug-in file name, a language folder): a safe name without any "/".
bool IsSafeComponent(const std::string& name, std::string* why = nullptr);

// True when the text holds no CR, LF or NUL, so it can stand inside one FTP command line.
bool IsCommandSafe(const std::string& text);

// The name made fit for one log line: control characters shown as "?". Every name from outside
// (archive entries, package items, plug-ins, catalogs, folder names) goes into the log through it,
// so a line break in a name can never start a line of its own.
std::string PrintableName(const std::string& name);
wxString PrintableName(const wxString& name);
