#include "ui/wizard/driver_icon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

const wxIcon& DriverIcon()
{
    static wxIcon icon;
    if (!icon.IsOk()) {
        wxBitmap bitmap(32, 32, 24);
        {
            wxMemoryDC dc(bitmap);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            dc.SetPen(wxPen(wxColour(20, 60, 130)));
            dc.SetBrush(wxBrush(wxColour(40, 100, 190)));
            dc.DrawRoundedRectangle(2, 2, 28, 28, 5);
            // A box with an arrow into it.
            dc.SetPen(*wxWHITE_PEN);
            dc.SetBrush(*wxWHITE_BRUSH);
            const wxPoint arrow[] = {{12, 6}, {20, 6}, {20, 14}, {25, 14}, {16, 23}, {7, 14}, {12, 14}};
            dc.DrawPolygon(7, arrow);
            dc.DrawRectangle(7, 25, 18, 2);
        }
        icon.CopyFromBitmap(bitmap);
    }
    return icon;
}
