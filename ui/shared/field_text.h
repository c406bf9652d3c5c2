#pragma once
// The crossing between text in a window's field and the engine's byte strings. The engine keeps
// every setting as bytes (one byte, one character: package/text_bytes.h); what the user types
// goes in as its UTF-8 bytes, and bytes come back into a field decoded for display (UTF-8 when
// valid, else Windows-1252). So a folder or a name with any character survives the round trip.
#include <string>
#include <wx/string.h>

// Typed text -> the engine's form (its UTF-8 bytes, one character each).
wxString FieldToEngine(const wxString& typed);
// The engine's form -> text to show in a field.
wxString EngineToField(const wxString& engineText);
// Bytes (package texts, names) -> text to show.
wxString BytesToField(const std::string& bytes);
