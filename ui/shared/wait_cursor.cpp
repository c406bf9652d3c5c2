#include "ui/shared/wait_cursor.h"

#include <wx/utils.h>

namespace {
int g_busyLevel = 0;
}

WaitCursor::WaitCursor(wxWindow*, wxWindow*) {}

WaitCursor::~WaitCursor() { End(); }

void WaitCursor::Begin()
{
    if (busy_)
        return;
    busy_ = true;
    ++g_busyLevel;
    wxBeginBusyCursor();
}

void WaitCursor::End()
{
    if (!busy_)
        return;
    busy_ = false;
    --g_busyLevel;
    wxEndBusyCursor();
}

int WaitCursor::BusyLevel() { return g_busyLevel; }
