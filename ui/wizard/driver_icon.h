#pragma once
// The program's window icon, drawn once (no resource files on this platform).
#include <wx/icon.h>

const wxIcon& DriverIcon();
