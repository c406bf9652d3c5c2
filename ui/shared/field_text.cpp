#include "ui/shared/field_text.h"

#include "package/text_bytes.h"

wxString FieldToEngine(const wxString& typed) { return BytesToWx(typed.utf8_string()); }

wxString EngineToField(const wxString& engineText) { return DisplayText(WxToBytes(engineText)); }

wxString BytesToField(const std::string& bytes) { return DisplayText(bytes); }
