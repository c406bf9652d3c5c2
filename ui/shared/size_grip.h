#pragma once
// The grip in the lower right corner of a resizable dialog: a small window of our own that draws
// the grip and, dragged with the left button, resizes the dialog it sits in (never below the
// dialog's minimum size). Always 12 x 12 (in device-independent pixels).
#include <wx/window.h>

class SizeGrip : public wxWindow {
public:
    SizeGrip(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& position = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = "sizegrip");
    bool Create(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size, long style,
                const wxString& name);

protected:
    wxSize DoGetBestSize() const override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);

    wxPoint dragStart_;
    wxSize sizeAtStart_;
};
