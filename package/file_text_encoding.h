#pragma once
// A text file's bytes as a person edits them, and back. A file is read as UTF-8 when its bytes
// are valid UTF-8, else as Windows-1252 (every byte is a character there: the five bytes that
// code page leaves open stand for the control characters of the same value). When every line
// break of the file is CR LF, the text shows plain line breaks and they are written back as CR
// LF. Encoding the decoded text gives back exactly the file's bytes.
//
// A character that the file's encoding cannot hold is never replaced: encoding refuses the text
// and names the character, so the caller can ask the user to write it differently.
#include <string>
#include <wx/string.h>

enum class FileTextEncoding { Utf8, Windows1252 };

struct FileTextForm {
    FileTextEncoding encoding = FileTextEncoding::Utf8;
    bool crlf = false;  // every line break of the file was CR LF
};

struct DecodedFileText {
    wxString text;
    FileTextForm form;
};

DecodedFileText DecodeFileText(const std::string& bytes);

// False (bytes left empty) when the text holds a character the form's encoding cannot write;
// `refused` is then that character.
bool EncodeFileText(const wxString& text, const FileTextForm& form, std::string& bytes, wxUniChar* refused = nullptr);

// "UTF-8" or "Windows-1252 (Western European)".
wxString EncodingName(FileTextEncoding encoding);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsValidUtf8(const std::string& bytes);
