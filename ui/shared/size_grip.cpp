#include "ui/shared/size_grip.h"

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/toplevel.h>

namespace {
const int kGripSize = 12;
}

SizeGrip::SizeGrip(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                   const wxString& name)
{
    Create(parent, id, position, size, style, name);
}

bool SizeGrip::Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& /*size*/, long style,
                      const wxString& name)
{
    const wxSize fixed = parent->FromDIP(wxSize(kGripSize, kGripSize));
    if (!wxWindow::Create(parent, id, position, fixed, style | wxBORDER_NONE, name))
        return false;
    SetMinSize(fixed);
    SetMaxSize(fixed);
    SetCursor(wxCursor(wxCURSOR_SIZENWSE));
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &SizeGrip::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &SizeGrip::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &SizeGrip::OnLeftUp, this);
    Bind(wxEVT_MOTION, &SizeGrip::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &SizeGrip::OnCaptureLost, this);
    return true;
}

wxSize SizeGrip::DoGetBestSize() const { return FromDIP(wxSize(kGripSize, kGripSize)); }

void SizeGrip::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    const wxSize size = GetClientSize();
    // Three diagonal ridges, light over dark, as the usual grip looks.
    const wxPen dark(wxSystemSettings::GetColour(wxSYS_COLOUR_3DSHADOW));
    const wxPen light(wxSystemSettings::GetColour(wxSYS_COLOUR_3DHIGHLIGHT));
    for (int step = 0; step < 3; ++step) {
        const int offset = step * size.x / 3 + 2;
        dc.SetPen(dark);
        dc.DrawLine(offset, size.y - 1, size.x - 1, offset);
        dc.SetPen(light);
        dc.DrawLine(offset + 1, size.y - 1, size.x - 1, offset + 1);
    }
}

void SizeGrip::OnLeftDown(wxMouseEvent& event)
{
    wxWindow* top = wxGetTopLevelParent(this);
    if (top == nullptr)
        return;
    dragStart_ = ClientToScreen(event.GetPosition());
    sizeAtStart_ = top->GetSize();
    CaptureMouse();
}

void SizeGrip::OnMotion(wxMouseEvent& event)
{
    if (!HasCapture() || !event.LeftIsDown())
        return;
    wxWindow* top = wxGetTopLevelParent(this);
    const wxPoint now = ClientToScreen(event.GetPosition());
    wxSize size = sizeAtStart_ + wxSize(now.x - dragStart_.x, now.y - dragStart_.y);
    size.IncTo(top->GetMinSize());
    top->SetSize(size);
}

void SizeGrip::OnLeftUp(wxMouseEvent&)
{
    if (HasCapture())
        ReleaseMouse();
}

void SizeGrip::OnCaptureLost(wxMouseCaptureLostEvent&) {}
