#pragma once
// Small path and text helpers shared by the package side and the interface.
// Paths use "/" only; a leading "/" makes a path absolute.
#include <string>
#include <wx/string.h>

// The text without leading and trailing ASCII blanks and ASCII control characters.
// Other characters (non-ASCII letters included) are kept; does not depend on the locale.
wxString TrimPrintable(const wxString& text);

// The folder part of a path: "./" in front of a relative path, "\" turned into "/", then the
// part before the last "/". A bare file name gives "."; "/file" gives "" (the root).
std::string ParentFolder(const std::string& path);

// Creates every folder named along `path` below `base` (the last component only when the path
// ends with "/"). Existing folders are fine; false at the first folder that cannot be made.
bool MakeFoldersAlongPath(const std::string& path, const std::string& base);

// Creates or empties the file at path (a link standing there is not followed) and writes every
// byte, zero bytes included. True only when the file opened and all bytes were written; otherwise
// error (when given) receives errno and opened (when given) whether the file could be opened.
bool WriteLocalFile(const std::string& path, const std::string& bytes, int* error = nullptr, bool* opened = nullptr);

// The file's content up to its first NUL byte. False (out unchanged) when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string& out);

// True for a regular file that can be opened for reading.
bool FileExists(const std::string& path);

// True unless the path starts with "/" (an empty path counts as relative).
bool IsRelativePath(const std::string& path);

// ASCII letters lowered; every other byte kept. Does not depend on the locale.
std::string ToLowerCopy(const std::string& text);

int CountChar(const std::string& text, char character);

// True when the text is not empty and ends with "/" (a remote folder).
bool EndsWithSlash(const char* text);

// A folder as the place it names, for comparing two spellings of it: "." segments and doubled or
// trailing "/" go, ".." stays (the segment before it may be a link). With keepRoot a leading "/"
// stays (a local folder: "/srv/www/" -> "/srv/www", "//" -> "/"); without it the folder counts
// from a base (an FTP folder below the login folder, a package folder: "/www/" -> "www", "/" -> "").
wxString ComparableFolder(const wxString& folder, bool keepRoot);
