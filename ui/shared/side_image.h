#pragma once
// The tall picture at the left of the start and done pages: the package's side image with the
// package name and version drawn on it (unless the package wants it plain). Empty when the
// package has no side image or it does not decode.
#include <wx/bitmap.h>

class CPackageInfo;
class wxFont;

wxBitmap MakeSideImage(const CPackageInfo* package, const wxFont& pageFont);

// The width the side image is laid out for; the name is centred in it.
constexpr int kSideImageWidth = 164;
constexpr int kSideImageHeight = 314;
