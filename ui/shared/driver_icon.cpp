#include "ui/shared/driver_icon.h"

#include <wx/bitmap.h>

#include "res/driver_icon.xpm"

const wxIcon& DriverIcon()
{
    static wxIcon icon;
    if (!icon.IsOk())
        icon.CopyFromBitmap(wxBitmap(kDriverIconXpm));
    return icon;
}
