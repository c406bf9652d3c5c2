#pragma once
// The program's window icon, made once from its picture in res/ (there are no resource files
// inside executables on this platform).
#include <wx/icon.h>

const wxIcon& DriverIcon();
