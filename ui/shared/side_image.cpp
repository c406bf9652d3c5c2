#include "ui/shared/side_image.h"

#include <wx/dcmemory.h>
#include <wx/font.h>

#include "package/package_info.h"
#include "ui/shared/field_text.h"
#include "ui/shared/header_band.h"

wxBitmap MakeSideImage(const CPackageInfo* package, const wxFont& pageFont)
{
    if (package == nullptr)
        return wxBitmap();
    const PackageImage& image = package->GetPackageImage(kSideImage);
    if (image.flag != 1)
        return wxBitmap();
    wxBitmap bitmap = BitmapFromPng(image.bytes);
    if (!bitmap.IsOk() || package->plainSideImage)
        return bitmap;

    wxMemoryDC dc(bitmap);
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    const wxString name = BytesToField(package->GetPackageName());
    const wxString version = BytesToField(package->GetProductVersion());
    wxFont font = pageFont;
    wxSize extent;
    // The largest of 20, 18, ..., 6 points at which the name fits; 6 points whatever its width.
    for (int points = 20; points >= 6; points -= 2) {
        font.SetPointSize(points);
        dc.SetFont(font);
        extent = dc.GetTextExtent(name);
        if (extent.x < 152)
            break;
    }
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(name, (kSideImageWidth - extent.x) / 2, 20);
    font.SetPointSize(15);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(font);
    extent = dc.GetTextExtent(version);
    dc.SetTextForeground(wxColour(160, 160, 160));
    dc.DrawText(version, (kSideImageWidth - extent.x) / 2, 60);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
