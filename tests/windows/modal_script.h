#pragma once
// Answers the modal windows that the code under test opens, in the order given, and records every
// one of them (class, caption, message, style). A step either answers at once (the window is
// never shown) or lets the window run and acts inside its own loop (for dialogs whose result is
// read from their fields). A window that no step was given for fails the test and is cancelled;
// the windows named in `passThrough` run untouched.
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

namespace wintest {

struct SeenWindow {
    std::string className;
    wxString title;
    wxString message;
    long style = 0;
};

class ModalScript : public wxModalDialogHook {
public:
    using Step = std::function<int(wxDialog*)>;

    explicit ModalScript(std::set<std::string> passThrough = {}) : passThrough_(std::move(passThrough)) { Register(); }
    ~ModalScript() override { Unregister(); }

    // Ends the next window with this result without showing it.
    void Answer(int result)
    {
        steps_.push_back([result](wxDialog*) { return result; });
    }
    // Runs `step` when the next window opens; its result ends the window (wxID_NONE shows it).
    void Do(Step step) { steps_.push_back(std::move(step)); }
    // Lets the next window run; `act` runs inside its loop once it is up.
    void Drive(std::function<void(wxDialog*)> act)
    {
        steps_.push_back([act](wxDialog* dialog) {
            dialog->CallAfter([act, dialog] { act(dialog); });
            return static_cast<int>(wxID_NONE);
        });
    }

    const std::vector<SeenWindow>& Seen() const { return seen_; }
    size_t Pending() const { return steps_.size(); }
    // The windows seen of that class.
    std::vector<SeenWindow> SeenOf(const std::string& className) const
    {
        std::vector<SeenWindow> found;
        for (const SeenWindow& window : seen_)
            if (window.className == className)
                found.push_back(window);
        return found;
    }

protected:
    int Enter(wxDialog* dialog) override
    {
        const std::string name = wxString(dialog->GetClassInfo()->GetClassName()).utf8_string();
        if (passThrough_.count(name) != 0)
            return wxID_NONE;
        SeenWindow seen{name, dialog->GetTitle(), wxString(), 0};
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            seen.message = box->GetMessage();
            seen.style = box->GetMessageDialogStyle();
        }
        seen_.push_back(seen);
        if (steps_.empty()) {
            ADD_FAILURE() << "a window nobody expected: " << name << " '" << seen.title << "' " << seen.message;
            return wxID_CANCEL;
        }
        Step step = steps_.front();
        steps_.pop_front();
        return step(dialog);
    }
    void Exit(wxDialog*) override {}

private:
    std::set<std::string> passThrough_;
    std::deque<Step> steps_;
    std::vector<SeenWindow> seen_;
};

} // namespace wintest
