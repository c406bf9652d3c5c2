#pragma once
// The few GTK and GDK calls the window tests and the test agent make, looked up at run time in
// the libraries GTK has loaded: the tests build against wxWidgets only, with no GTK headers.
#include <dlfcn.h>
#include <wx/window.h>

namespace gtklookup {

// The function `name` as type F, or nullptr when no loaded library has it.
template <typename F>
F Find(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The GdkWindow of a shown wx window, or nullptr.
inline void* GdkWindowOf(wxWindow* window)
{
    static auto getWindow = Find<void* (*)(void*)>("gtk_widget_get_window");
    if (window == nullptr || window->GetHandle() == nullptr || getWindow == nullptr)
        return nullptr;
    return getWindow(window->GetHandle());
}

// The X window of a shown wx window (the one a window manager frames), or 0.
inline unsigned long XWindowOf(wxWindow* window)
{
    static auto getXid = Find<unsigned long (*)(void*)>("gdk_x11_window_get_xid");
    void* gdkWindow = GdkWindowOf(window);
    return gdkWindow != nullptr && getXid != nullptr ? getXid(gdkWindow) : 0;
}

}  // namespace gtklookup
