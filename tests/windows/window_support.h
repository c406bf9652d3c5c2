#pragma once
// Helpers for window tests that run the interface in this process under Xvfb: drive a modal
// dialog from inside its own loop, press its buttons and keys the way the toolkit does, wait
// for the main loop to deliver queued events, and save a screenshot of a window.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "tests/windows/gtk_lookup.h"

namespace wintest {

// ShowModal's result when the guard timer had to end a dialog the test did not close.
const int kModalTimedOut = -4242;

// Runs `drive` inside the dialog's modal loop (once the dialog is up) and returns ShowModal's
// result. A dialog still open timeoutMs after `drive` has returned is ended with kModalTimedOut,
// so no test hangs; while `drive` runs (its own waits are bounded) nothing ends the dialog under
// it, however slow the machine, so the script's own close never meets a dialog ended already.
inline int RunModal(wxDialog* dialog, std::function<void()> drive, int timeoutMs = 30000)
{
    auto guard = std::make_shared<wxTimer>();
    guard->Bind(wxEVT_TIMER, [dialog](wxTimerEvent&) {
        if (dialog->IsModal())
            dialog->EndModal(kModalTimedOut);
    });
    auto shown = std::make_shared<bool>(true);  // a dialog ended before `drive` ran needs no guard
    dialog->CallAfter([drive, guard, shown, timeoutMs]() {
        drive();
        if (*shown)
            guard->StartOnce(timeoutMs);
    });
    const int result = dialog->ShowModal();
    *shown = false;
    guard->Stop();
    return result;
}

// Lets the main loop handle what is queued (posted events, CallAfter calls, paints) for a while.
inline void Pump(int ms = 50)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
}

// Pumps the main loop until `done` holds or timeoutMs pass; returns `done()`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        Pump(10);
    return done();
}

// A click as the toolkit sends it: the button's own handler chain first, then its parents.
inline void Click(wxWindow* button)
{
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

// A key as a top-level window first sees it (the dialog's Escape and Enter handling).
inline void PressKey(wxWindow* window, int keyCode)
{
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = keyCode;
    event.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(event);
}

// The window manager's close box: a close request the window may veto.
inline void CloseBox(wxTopLevelWindow* window) { window->Close(false); }

// True once the X server's window has the size the toolkit laid the window out for: right after a
// window is shown or resized, the window manager may not have given it that size yet.
inline bool SizeSettled(wxWindow* top)
{
    static auto geometry = gtklookup::Find<void (*)(void*, int*, int*, int*, int*)>("gdk_window_get_geometry");
    void* window = gtklookup::GdkWindowOf(top);
    if (window == nullptr || geometry == nullptr)
        return false;
    int x = 0, y = 0, width = 0, height = 0;
    geometry(window, &x, &y, &width, &height);
    // A message box is the toolkit's own: its size is GTK's, which the window never asks to change.
    const wxSize laidOut = top->GetClientSize();
    return laidOut == wxSize(0, 0) || laidOut == wxSize(width, height);
}

// Saves what the screen shows of the window's top-level window to <build>/screenshots/<name>.png,
// once the window has its size on the screen.
inline void Screenshot(wxWindow* window, const std::string& name)
{
    wxWindow* top = wxGetTopLevelParent(window);
    Pump(150);  // let it map and paint
    PumpUntil([top] { return SizeSettled(top); }, 20000);
    const std::string folder = std::string(BUILD_DIR) + "/screenshots";
    ::mkdir(folder.c_str(), 0755);
    const wxRect rect = top->GetScreenRect();
    if (rect.width <= 0 || rect.height <= 0)
        return;
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    bitmap.SaveFile(wxString::FromUTF8(folder + "/" + name + ".png"), wxBITMAP_TYPE_PNG);
}

// The main of an in-process window test program: gtest, then the toolkit (with the installer's
// stderr log and every image handler), the tests, and the toolkit's clean-up.
inline int RunWindowTests(int argc, char** argv, void (*afterStart)() = nullptr)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!wxEntryStart(argc, argv)) {
        fprintf(stderr, "the toolkit cannot start (no display?)\n");
        return 1;
    }
    if (afterStart != nullptr)
        afterStart();
    wxInitAllImageHandlers();
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}

} // namespace wintest
