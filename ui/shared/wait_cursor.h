#pragma once
// The busy cursor of a window. Each object holds the busy state at most once (a flag of its own),
// so one object's End never lowers the busy state another object holds; the cursor is back to
// normal once every object that began has ended. Windows own theirs as a member, so destroying a
// window ends its busy state. Main thread only.
class wxWindow;

class WaitCursor {
public:
    // The windows are those the busy state is for (either may be none); the cursor itself is the
    // toolkit's busy cursor, shown over every window of the program.
    explicit WaitCursor(wxWindow* first = nullptr, wxWindow* second = nullptr);
    virtual ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // Nothing when this object is busy already.
    void Begin();
    // Nothing when this object is not busy.
    void End();
    bool IsBusy() const { return busy_; }

    // How many objects hold the busy state now.
    static int BusyLevel();

private:
    bool busy_ = false;
};
