#include "ui/shared/header_band.h"

#include <string>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/intl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "package/package_info.h"

wxIMPLEMENT_CLASS(Wizard_Intro_Panel, wxPanel);

wxBitmap BitmapFromPng(const std::string& bytes)
{
    if (bytes.empty())
        return wxBitmap();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    wxLogNull quiet;  // an image that does not decode leaves the picture empty
    if (!image.LoadFile(stream, wxBITMAP_TYPE_PNG))
        return wxBitmap();
    return wxBitmap(image);
}

wxBitmap HeaderPicture(const CPackageInfo* package)
{
    if (package == nullptr)
        return wxBitmap();
    const PackageImage& image = package->GetPackageImage(kHeaderImage);
    if (image.flag != 1)
        return wxBitmap();
    return BitmapFromPng(image.bytes);
}

Wizard_Intro_Panel::Wizard_Intro_Panel(wxWindow* parent, wxWindowID id, const CPackageInfo* package,
                                       const wxPoint& position, const wxSize& size, long style)
    : wxPanel(parent, id, position, size, style, "panel")
{
    SetBackgroundColour(wxColour(255, 255, 255));
    CreateControls(package);
    GetSizer()->Fit(this);
    GetSizer()->SetSizeHints(this);
}

void Wizard_Intro_Panel::CreateControls(const CPackageInfo* package)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    SetSizer(row);
    auto* texts = new wxBoxSizer(wxVERTICAL);
    row->Add(texts, 1, wxLEFT | wxRIGHT, FromDIP(5));

    title_ = new wxStaticText(this, wxID_STATIC, _("License Agreement"));
    title_->SetBackgroundColour(*wxWHITE);
    title_->SetFont(GetFont().Bold());
    texts->Add(title_, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(10));
    texts->AddSpacer(FromDIP(5));
    subtitle_ = new wxStaticText(this, wxID_STATIC, _("Please read the following information before continuing."));
    subtitle_->SetBackgroundColour(*wxWHITE);
    texts->Add(subtitle_, 0, wxLEFT, FromDIP(30));
    texts->AddSpacer(FromDIP(5));

    auto* image =
        new wxStaticBitmap(this, wxID_STATIC, HeaderPicture(package), wxDefaultPosition, FromDIP(wxSize(53, 53)));
    row->Add(image, 0, wxALIGN_CENTER_VERTICAL | wxALL, FromDIP(5));
}

void Wizard_Intro_Panel::SetTitles(const wxString& title, const wxString& subtitle)
{
    title_->SetLabel(title);
    subtitle_->SetLabel(subtitle);
    Layout();
}
