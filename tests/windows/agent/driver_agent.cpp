// The driver as the window tests run it: the real driver (the same start-up and windows) with a
// small agent inside that lets a test drive it from outside, the way a user would, and look at
// what it shows.
//
// The agent listens on the Unix socket named by DRIVER_AGENT_SOCKET. A test sends one command a
// line and reads one reply line ("ok ..." or "error ..."); a reply with more lines says
// "ok <n>" and n lines follow. Every command runs on the main thread, queued like any other
// event, so it acts exactly when the windows would see a user's input. Commands that act (click,
// set, answer, ...) reply before they act: what they start may open a modal box, whose loop then
// serves the next commands.
//
//   ping                      ok
//   top                       kind, class, title, message and whether it is on the screen yet, of
//                             the innermost modal window (kind: wizard, dialog, message, none)
//   page                      class name of the wizard's current page ("-" when none)
//   controls                  every control of the innermost wx window: class, id, label, value,
//                             enabled, shown, editable (one line each, fields tab-separated)
//   click <id>                presses the shown, enabled button with that id
//   set <id> <text>           types text into a text field (%XX escapes)
//   radio <id>                selects a radio button
//   check <id> <0|1>          sets a check box
//   select <id> <row>         selects a row of a list
//   treeselect <id> <path>    selects the tree item at that path of labels ("/" the root, "/a/b")
//   treeactivate <id> <path>  activates it (a double click); a tree's value lists every item's
//                             path, "*" in front of the selected one
//   listkey <id> <keycode>    a key pressed in a list
//   activate <id> <row>       a double click on a row of a list
//   leftdown [ctrl][shift]    a left click on the innermost wx window's own surface
//   escape                    the Escape key in the innermost wx window
//   close                     the close box of the innermost window
//   answer <yes|no|ok|cancel|close>   answers the open message box
//   shot <path>               saves a picture of the innermost window
//   stall start <ms> | stall report | stall stop   lateness of a timer on the main loop
//   timing                    when the wizard first showed, in ms since the driver started
//   pages                     every page shown so far, with when (ms since the driver started)
//   focus                     class and id of the control that has the keyboard focus
//   look <id>                 a shown control's place and size in its window (x, y, width, height),
//                             its tooltip, and the width its text needs: a text field's value; a
//                             list's columns as "width:needed" (needed: its widest cell or its
//                             header, whichever is wider), ";" between
//   clock                     ms since the driver started, now
//   xid                       the X window of the innermost modal window (message boxes too)
//   where <id> [row]          a shown control's rectangle on the screen: x y width height (with a
//                             row: that row of a list)
//   pressed <id>              whether a shown button is held down, as GTK draws it: "ok 1" or "ok 0"
//   job                       whether the wizard runs a job (an install step, a roll-back): "ok running"
//                             or "ok idle"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tooltip.h>
#include <wx/treectrl.h>
#include <wx/wizard.h>

#include "tests/rig/agent_protocol.h"
#include "tests/windows/gtk_lookup.h"
#include "ui/app/installer_app.h"
#include "ui/wizard/my_wizard.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point g_start = Clock::now();
std::atomic<long long> g_wizardShownMs{-1};

std::vector<wxDialog*> g_modal;  // main thread only
std::vector<std::string> g_pagesShown;  // "<page class> <ms since start>", main thread only

long long MillisecondsSinceStart()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_start).count();
}

class ModalTracker : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        if (dynamic_cast<wxWizard*>(dialog) != nullptr && g_wizardShownMs < 0) {
            g_wizardShownMs = MillisecondsSinceStart();
            dialog->Bind(wxEVT_WIZARD_PAGE_SHOWN, [](wxWizardEvent& event) {
                if (event.GetPage() != nullptr)
                    g_pagesShown.push_back(std::string(wxString(event.GetPage()->GetClassInfo()->GetClassName())
                                                           .utf8_string()) +
                                           " " + std::to_string(MillisecondsSinceStart()));
                event.Skip();
            });
        }
        g_modal.push_back(dialog);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        for (auto it = g_modal.end(); it != g_modal.begin();) {
            --it;
            if (*it == dialog) {
                g_modal.erase(it);
                break;
            }
        }
    }
};

std::string Escape(const wxString& text) { return rig::EscapeAgentText(text.utf8_string(), false); }

wxString Unescape(const std::string& text) { return wxString::FromUTF8(rig::UnescapeAgentText(text)); }

std::vector<std::string> Words(const std::string& line, size_t most)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < line.size() && words.size() + 1 < most) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos)
            break;
        words.push_back(line.substr(start, space - start));
        start = space + 1;
    }
    if (start <= line.size())
        words.push_back(line.substr(start));
    return words;
}

wxDialog* Innermost() { return g_modal.empty() ? nullptr : g_modal.back(); }

// The innermost modal window that is ours (not a native box), else the wizard.
wxWindow* InnermostWindow()
{
    for (auto it = g_modal.rbegin(); it != g_modal.rend(); ++it)
        if (dynamic_cast<wxMessageDialog*>(*it) == nullptr)
            return *it;
    return nullptr;
}

wxWizard* Wizard()
{
    for (wxDialog* dialog : g_modal)
        if (auto* wizard = dynamic_cast<wxWizard*>(dialog))
            return wizard;
    return nullptr;
}

wxWindow* FindControl(wxWindow* root, int id, bool shownOnly)
{
    if (root == nullptr)
        return nullptr;
    for (wxWindow* child : root->GetChildren()) {
        if (child->GetId() == id && (!shownOnly || child->IsShownOnScreen()))
            return child;
        if (wxWindow* found = FindControl(child, id, shownOnly))
            return found;
    }
    return nullptr;
}

// A tree item's path of labels: "/" for the root, else "/" + the labels below the root.
wxString TreePath(wxTreeCtrl* tree, wxTreeItemId item)
{
    wxString path;
    for (; item.IsOk() && item != tree->GetRootItem(); item = tree->GetItemParent(item))
        path = "/" + tree->GetItemText(item) + path;
    return path.empty() ? wxString("/") : path;
}

void TreeRows(wxTreeCtrl* tree, wxTreeItemId item, wxString& rows)
{
    if (!rows.empty())
        rows += ";";
    rows += (tree->IsSelected(item) ? "*" : "") + TreePath(tree, item);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk(); child = tree->GetNextChild(item, cookie))
        TreeRows(tree, child, rows);
}

wxTreeItemId TreeItemAt(wxTreeCtrl* tree, const wxString& path)
{
    wxTreeItemId item = tree->GetRootItem();
    for (const wxString& label : wxSplit(path.Mid(1), '/', '\0')) {
        if (label.empty())
            continue;
        wxTreeItemIdValue cookie;
        wxTreeItemId child = tree->GetFirstChild(item, cookie);
        while (child.IsOk() && tree->GetItemText(child) != label)
            child = tree->GetNextChild(item, cookie);
        if (!child.IsOk())
            return child;
        item = child;
    }
    return item;
}

wxString ValueOf(wxWindow* window)
{
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(window)) {  // "*" marks the selected item
        wxString rows;
        if (tree->GetRootItem().IsOk())
            TreeRows(tree, tree->GetRootItem(), rows);
        return rows;
    }
    if (auto* text = dynamic_cast<wxTextCtrl*>(window))
        return text->GetValue();
    if (auto* box = dynamic_cast<wxCheckBox*>(window))
        return box->GetValue() ? "1" : "0";
    if (auto* radio = dynamic_cast<wxRadioButton*>(window))
        return radio->GetValue() ? "1" : "0";
    if (auto* gauge = dynamic_cast<wxGauge*>(window))
        return wxString::Format("%d", gauge->GetValue());
    if (auto* list = dynamic_cast<wxListCtrl*>(window)) {
        wxString rows;
        for (long row = 0; row < list->GetItemCount(); ++row) {
            if (row > 0)
                rows += ";";
            if (list->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
                rows += "*";
            for (int column = 0; column < list->GetColumnCount(); ++column)
                rows += (column > 0 ? "|" : "") + list->GetItemText(row, column);
        }
        return rows;
    }
    return wxString();
}

void Dump(wxWindow* root, std::vector<std::string>& lines)
{
    for (wxWindow* child : root->GetChildren()) {
        const auto* text = dynamic_cast<wxTextCtrl*>(child);
        lines.push_back(Escape(child->GetClassInfo()->GetClassName()) + "\t" + std::to_string(child->GetId()) + "\t" +
                        Escape(child->GetLabel()) + "\t" + Escape(ValueOf(child)) + "\t" +
                        (child->IsEnabled() ? "1" : "0") + "\t" + (child->IsShownOnScreen() ? "1" : "0") + "\t" +
                        (text != nullptr && text->IsEditable() ? "1" : "0"));
        if (dynamic_cast<wxListCtrl*>(child) == nullptr)
            Dump(child, lines);
    }
}

void SendCommand(wxWindow* control, wxEventType type)
{
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    if (type == wxEVT_CHECKBOX || type == wxEVT_RADIOBUTTON)
        event.SetInt(1);
    control->GetEventHandler()->ProcessEvent(event);
}

// The native message box answers through GTK itself (looked up at run time: no GTK headers).
bool AnswerMessageBox(wxDialog* box, const std::string& answer)
{
    static auto respond = gtklookup::Find<void (*)(void*, int)>("gtk_dialog_response");
    int code;
    if (answer == "yes") code = -8;
    else if (answer == "no") code = -9;
    else if (answer == "ok") code = -5;
    else if (answer == "cancel") code = -6;
    else if (answer == "close") code = -4;
    else return false;
    if (respond == nullptr || box->GetHandle() == nullptr)
        return false;
    respond(box->GetHandle(), code);
    return true;
}

// Whether the window is on the screen by now (a native box is mapped a while after it is entered).
bool IsOnScreen(wxDialog* dialog)
{
    if (dynamic_cast<wxMessageDialog*>(dialog) == nullptr)
        return dialog->IsShownOnScreen();
    static auto mapped = gtklookup::Find<int (*)(void*)>("gtk_widget_get_mapped");
    return mapped != nullptr && dialog->GetHandle() != nullptr && mapped(dialog->GetHandle()) != 0;
}

// A picture of the innermost window as a person sees it: taken by GDK from the screen with the
// frame the window manager draws around it (title bar, close box); without a window manager the
// frame is the window itself.
// A picture of the window in front with its frame, as the screen shows it: "ok", "unsettled" while
// the window manager has not yet given the window the size the toolkit laid it out for (right
// after it is shown or resized the frame on the screen may still be the one of its first size),
// or "error".
std::string Shot(const std::string& path)
{
    // GDK's own rectangle type: x, y, width, height.
    struct Rect {
        int x, y, width, height;
    };
    using gtklookup::Find;
    static auto frameExtents = Find<void (*)(void*, Rect*)>("gdk_window_get_frame_extents");
    static auto geometry = Find<void (*)(void*, int*, int*, int*, int*)>("gdk_window_get_geometry");
    static auto rootWindow = Find<void* (*)()>("gdk_get_default_root_window");
    static auto fromWindow = Find<void* (*)(void*, int, int, int, int)>("gdk_pixbuf_get_from_window");
    static auto save = Find<int (*)(void*, const char*, const char*, void**, ...)>("gdk_pixbuf_save");
    static auto unref = Find<void (*)(void*)>("g_object_unref");
    wxDialog* top = Innermost();
    if (top == nullptr || !frameExtents || !geometry || !rootWindow || !fromWindow || !save || !unref)
        return "error no picture";
    top->Update();
    void* window = gtklookup::GdkWindowOf(top);
    void* root = rootWindow();
    if (window == nullptr || root == nullptr)
        return "error no picture";
    // Both asked of the X server: the window's own size, and the frame around it.
    int x = 0, y = 0, width = 0, height = 0;
    geometry(window, &x, &y, &width, &height);
    Rect frame{0, 0, 0, 0};
    frameExtents(window, &frame);
    // A message box is the toolkit's own: its size is GTK's, which the window never asks to change.
    const wxSize laidOut = top->GetClientSize();
    const bool sized = laidOut == wxSize(0, 0) || laidOut == wxSize(width, height);
    if (!sized || frame.width < width || frame.height < height)
        return "unsettled " + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " frame, " +
               std::to_string(width) + "x" + std::to_string(height) + " of " + std::to_string(laidOut.x) + "x" +
               std::to_string(laidOut.y);
    void* picture = fromWindow(root, frame.x, frame.y, frame.width, frame.height);
    if (picture == nullptr)
        return "error no picture";
    const bool saved = save(picture, path.c_str(), "png", nullptr, nullptr) != 0;
    unref(picture);
    return saved ? "ok" : "error no picture";
}

class StallTimer : public wxTimer {
public:
    void Begin(int intervalMs)
    {
        interval_ = intervalMs;
        last_ = Clock::now();
        worst_ = 0;
        over100_ = 0;
        ticks_ = 0;
        Start(intervalMs);
    }
    std::string Report() const
    {
        return "worst-ms=" + std::to_string(worst_) + " over-100ms=" + std::to_string(over100_) +
               " ticks=" + std::to_string(ticks_);
    }
    void Notify() override
    {
        const Clock::time_point now = Clock::now();
        const long long late =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - last_).count() - interval_;
        last_ = now;
        ++ticks_;
        if (late > worst_)
            worst_ = late;
        if (late > 100)
            ++over100_;
    }

private:
    int interval_ = 10;
    Clock::time_point last_;
    long long worst_ = 0;
    long long over100_ = 0;
    long long ticks_ = 0;
};

StallTimer* g_stall = nullptr;

// Runs one command on the main thread; reply is called exactly once.
void Execute(const std::string& line, const std::function<void(const std::string&)>& reply)
{
    const std::vector<std::string> w = Words(line, 3);
    const std::string& name = w[0];
    auto needControl = [&](bool shownOnly) -> wxWindow* {
        if (w.size() < 2) {
            reply("error no id");
            return nullptr;
        }
        wxWindow* control = FindControl(InnermostWindow(), std::stoi(w[1]), shownOnly);
        if (control == nullptr)
            reply("error no control " + w[1]);
        return control;
    };
    // A shown control a user could act on now.
    auto needEnabledControl = [&]() -> wxWindow* {
        wxWindow* control = needControl(true);
        if (control != nullptr && !control->IsEnabled()) {
            reply("error disabled");
            return nullptr;
        }
        return control;
    };

    if (name == "ping") {
        reply("ok");
    } else if (name == "top") {
        wxDialog* top = Innermost();
        if (top == nullptr) {
            reply("ok none");
            return;
        }
        std::string kind = dynamic_cast<wxWizard*>(top) ? "wizard" : "dialog";
        wxString message;
        if (auto* box = dynamic_cast<wxMessageDialog*>(top)) {
            kind = "message";
            message = box->GetMessage();
            if (!box->GetExtendedMessage().empty())
                message += "\n" + box->GetExtendedMessage();
        }
        reply("ok " + kind + "\t" + Escape(top->GetClassInfo()->GetClassName()) + "\t" + Escape(top->GetTitle()) +
              "\t" + Escape(message) + "\t" + (IsOnScreen(top) ? "1" : "0"));
    } else if (name == "page") {
        wxWizard* wizard = Wizard();
        wxWizardPage* page = wizard != nullptr ? wizard->GetCurrentPage() : nullptr;
        reply(page != nullptr ? "ok " + std::string(wxString(page->GetClassInfo()->GetClassName()).utf8_string())
                              : std::string("ok -"));
    } else if (name == "controls") {
        wxWindow* top = InnermostWindow();
        if (top == nullptr) {
            reply("error no window");
            return;
        }
        std::vector<std::string> lines;
        Dump(top, lines);
        std::string text = "ok " + std::to_string(lines.size());
        for (const std::string& l : lines)
            text += "\n" + l;
        reply(text);
    } else if (name == "click") {
        wxWindow* control = needEnabledControl();
        if (control == nullptr)
            return;
        reply("ok");
        SendCommand(control, wxEVT_BUTTON);
    } else if (name == "set") {
        wxWindow* control = needControl(true);
        auto* text = dynamic_cast<wxTextCtrl*>(control);
        if (control == nullptr)
            return;
        if (text == nullptr || !text->IsEnabled() || !text->IsEditable()) {
            reply("error not an editable field");
            return;
        }
        reply("ok");
        text->SetValue(w.size() > 2 ? Unescape(w[2]) : wxString());
    } else if (name == "radio" || name == "check") {
        wxWindow* control = needEnabledControl();
        if (control == nullptr)
            return;
        reply("ok");
        if (auto* radio = dynamic_cast<wxRadioButton*>(control)) {
            radio->SetValue(true);
            SendCommand(radio, wxEVT_RADIOBUTTON);
        } else if (auto* box = dynamic_cast<wxCheckBox*>(control)) {
            box->SetValue(w.size() > 2 && w[2] == "1");
            wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
            event.SetEventObject(box);
            event.SetInt(box->GetValue() ? 1 : 0);
            box->GetEventHandler()->ProcessEvent(event);
        }
    } else if (name == "select") {
        auto* list = dynamic_cast<wxListCtrl*>(needControl(true));
        if (list == nullptr)
            return;
        reply("ok");
        const long row = w.size() > 2 ? std::stol(w[2]) : 0;
        list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                           wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    } else if (name == "activate") {
        auto* list = dynamic_cast<wxListCtrl*>(needControl(true));
        if (list == nullptr)
            return;
        if (!list->IsEnabled()) {
            reply("error disabled");
            return;
        }
        reply("ok");
        wxListEvent event(wxEVT_LIST_ITEM_ACTIVATED, list->GetId());
        event.SetEventObject(list);
        event.m_itemIndex = w.size() > 2 ? std::stol(w[2]) : 0;
        list->GetEventHandler()->ProcessEvent(event);
    } else if (name == "listkey") {
        auto* list = dynamic_cast<wxListCtrl*>(needControl(true));
        if (list == nullptr)
            return;
        reply("ok");
        wxListEvent event(wxEVT_LIST_KEY_DOWN, list->GetId());
        event.SetEventObject(list);
        event.m_code = w.size() > 2 ? std::stoi(w[2]) : 0;
        event.m_itemIndex = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        list->GetEventHandler()->ProcessEvent(event);
    } else if (name == "leftdown") {
        // A left click on the innermost window's own surface, with the modifier keys named.
        wxWindow* top = InnermostWindow();
        if (top == nullptr) {
            reply("error no window");
            return;
        }
        reply("ok");
        wxMouseEvent click(wxEVT_LEFT_DOWN);
        const std::string keys = w.size() > 1 ? w[1] : "";
        click.SetControlDown(keys.find("ctrl") != std::string::npos);
        click.SetShiftDown(keys.find("shift") != std::string::npos);
        click.SetPosition(wxPoint(4, 4));
        click.SetEventObject(top);
        top->GetEventHandler()->ProcessEvent(click);
    } else if (name == "treeselect" || name == "treeactivate") {
        auto* tree = dynamic_cast<wxTreeCtrl*>(needEnabledControl());
        if (tree == nullptr)
            return;
        const wxTreeItemId item = TreeItemAt(tree, w.size() > 2 ? Unescape(w[2]) : wxString("/"));
        if (!item.IsOk()) {
            reply("error no such item");
            return;
        }
        reply("ok");
        if (name == "treeselect") {
            tree->SelectItem(item);
        } else {
            wxTreeEvent event(wxEVT_TREE_ITEM_ACTIVATED, tree, item);
            tree->GetEventHandler()->ProcessEvent(event);
        }
    } else if (name == "escape") {
        wxWindow* top = InnermostWindow();
        if (top == nullptr) {
            reply("error no window");
            return;
        }
        reply("ok");
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(top);
        top->GetEventHandler()->ProcessEvent(key);
    } else if (name == "close") {
        wxDialog* top = Innermost();
        if (top == nullptr) {
            reply("error no window");
            return;
        }
        if (dynamic_cast<wxMessageDialog*>(top) != nullptr) {
            reply(AnswerMessageBox(top, "close") ? "ok" : "error cannot close");
            return;
        }
        reply("ok");
        top->Close();
    } else if (name == "answer") {
        wxDialog* top = Innermost();
        if (top == nullptr || dynamic_cast<wxMessageDialog*>(top) == nullptr) {
            reply("error no message box");
            return;
        }
        reply(AnswerMessageBox(top, w.size() > 1 ? w[1] : "") ? "ok" : "error cannot answer");
    } else if (name == "shot") {
        reply(w.size() > 1 ? Shot(w[1]) : std::string("error no path"));
    } else if (name == "stall") {
        const std::string what = w.size() > 1 ? w[1] : "";
        if (g_stall == nullptr)
            g_stall = new StallTimer;
        if (what == "start") {
            g_stall->Begin(w.size() > 2 ? std::stoi(w[2]) : 10);
            reply("ok");
        } else if (what == "report") {
            reply("ok " + g_stall->Report());
        } else {
            g_stall->Stop();
            reply("ok " + g_stall->Report());
        }
    } else if (name == "timing") {
        reply("ok wizard-shown-ms=" + std::to_string(g_wizardShownMs.load()));
    } else if (name == "focus") {
        wxWindow* focus = wxWindow::FindFocus();
        reply(focus != nullptr ? "ok " + Escape(focus->GetClassInfo()->GetClassName()) + "\t" +
                                     std::to_string(focus->GetId())
                               : std::string("ok -\t0"));
    } else if (name == "look") {
        wxWindow* control = needControl(true);
        if (control == nullptr)
            return;
        const wxRect place(wxGetTopLevelParent(control)->ScreenToClient(control->GetScreenPosition()),
                           control->GetSize());
        wxString needed;
        if (auto* text = dynamic_cast<wxTextCtrl*>(control)) {
            needed = wxString::Format("%d", text->GetTextExtent(text->GetValue()).x);
        } else if (auto* list = dynamic_cast<wxListCtrl*>(control)) {
            for (int column = 0; column < list->GetColumnCount(); ++column) {
                wxListItem header;
                header.SetMask(wxLIST_MASK_TEXT);
                list->GetColumn(column, header);
                int widest = list->GetTextExtent(header.GetText()).x;
                for (long row = 0; row < list->GetItemCount(); ++row)
                    widest = std::max(widest, list->GetTextExtent(list->GetItemText(row, column)).x);
                needed += wxString::Format("%s%d:%d", column > 0 ? ";" : "", list->GetColumnWidth(column), widest);
            }
        }
        reply("ok " + std::to_string(place.x) + "\t" + std::to_string(place.y) + "\t" +
              std::to_string(place.width) + "\t" + std::to_string(place.height) + "\t" +
              Escape(control->GetToolTipText()) + "\t" + Escape(needed));
    } else if (name == "clock") {
        reply("ok " + std::to_string(MillisecondsSinceStart()));
    } else if (name == "xid") {
        const unsigned long xid = gtklookup::XWindowOf(Innermost());
        reply(xid != 0 ? "ok " + std::to_string(xid) : std::string("error no window"));
    } else if (name == "where") {
        wxWindow* control = needControl(true);
        if (control == nullptr)
            return;
        wxRect rect = control->GetScreenRect();
        if (auto* list = dynamic_cast<wxListCtrl*>(control); list != nullptr && w.size() > 2) {
            wxRect row;
            if (!list->GetItemRect(std::stol(w[2]), row)) {
                reply("error no such row");
                return;
            }
            rect = wxRect(list->ClientToScreen(row.GetPosition()), row.GetSize());  // header included
        }
        reply("ok " + std::to_string(rect.x) + " " + std::to_string(rect.y) + " " + std::to_string(rect.width) + " " +
              std::to_string(rect.height));
    } else if (name == "pressed") {
        // GTK marks a button active from the press on it until the release (or the pointer leaves).
        static auto stateFlags = gtklookup::Find<int (*)(void*)>("gtk_widget_get_state_flags");
        const int kActive = 1;  // GTK_STATE_FLAG_ACTIVE
        auto* button = dynamic_cast<wxButton*>(needControl(true));
        if (button == nullptr)
            return;
        if (stateFlags == nullptr || button->GetHandle() == nullptr) {
            reply("error no state");
            return;
        }
        reply((stateFlags(button->GetHandle()) & kActive) != 0 ? "ok 1" : "ok 0");
    } else if (name == "job") {
        auto* wizard = dynamic_cast<MyWizard*>(Wizard());
        if (wizard == nullptr) {
            reply("error no wizard");
            return;
        }
        reply(wizard->IsJobRunning() ? "ok running" : "ok idle");
    } else if (name == "pages") {
        std::string text = "ok " + std::to_string(g_pagesShown.size());
        for (const std::string& line : g_pagesShown)
            text += "\n" + line;
        reply(text);
    } else {
        reply("error unknown command");
    }
}

bool ReadLine(int fd, std::string& buffer, std::string& line)
{
    for (;;) {
        size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return true;
        }
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(got));
    }
}

void WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote <= 0)
            return;
        done += static_cast<size_t>(wrote);
    }
}

// Whether the application object may take calls from the agent's thread: set once the toolkit
// has made the application (and its event queue), cleared before the application is destroyed.
// The agent's thread reads wxTheApp only under this lock, so it never queues work on an
// application that is not there yet or already going.
std::mutex g_appLock;
bool g_appReady = false;

void SetAppReady(bool ready)
{
    std::lock_guard<std::mutex> lock(g_appLock);
    g_appReady = ready;
}

// Queues a call on the main loop; false while there is no application to take it.
template <typename Call>
bool CallOnMainThread(const Call& call)
{
    std::lock_guard<std::mutex> lock(g_appLock);
    if (!g_appReady || wxTheApp == nullptr)
        return false;
    wxTheApp->CallAfter(call);
    return true;
}

void Serve(int listener)
{
    for (;;) {
        int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::string buffer, line;
        while (ReadLine(client, buffer, line)) {
            auto result = std::make_shared<std::promise<std::string>>();
            auto replied = std::make_shared<std::atomic<bool>>(false);
            std::future<std::string> answer = result->get_future();
            const bool queued = CallOnMainThread([line, result, replied] {
                Execute(line, [result, replied](const std::string& text) {
                    if (!replied->exchange(true))
                        result->set_value(text);
                });
                if (!replied->exchange(true))
                    result->set_value("error no reply");
            });
            if (!queued) {
                WriteAll(client, "error not ready\n");
                continue;
            }
            if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                WriteAll(client, "error main loop did not answer\n");
                continue;
            }
            WriteAll(client, answer.get() + "\n");
        }
        close(client);
    }
}

void StartAgent()
{
    const char* path = getenv("DRIVER_AGENT_SOCKET");
    if (path == nullptr || *path == '\0')
        return;
    static ModalTracker tracker;
    tracker.Register();
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    unlink(path);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0) {
        fprintf(stderr, "driver agent: cannot listen on %s\n", path);
        return;
    }
    std::thread(Serve, listener).detach();
}

// What wxEntry does (start the toolkit, OnInit, OnRun, OnExit, clean up), with the agent told
// when the application can take calls: the toolkit destroys its modules only after the
// application, so a module cannot say so in time.
int RunToolkit(int argc, char** argv)
{
    wxInitializer initializer(argc, argv);
    if (!initializer.IsOk())
        return -1;
    SetAppReady(true);
    int result = -1;
    try {
        if (wxTheApp->CallOnInit()) {
            struct CallOnExit {
                ~CallOnExit() { wxTheApp->OnExit(); }
            } callOnExit;
            result = wxTheApp->OnRun();
        }
    } catch (...) {
        wxTheApp->OnUnhandledException();
        result = -1;
    }
    SetAppReady(false);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    StoreCommandLine(argc, argv);
    UseStderrLog();
    StartAgent();
    return InstallerExitCode(RunToolkit(argc, argv));
}
