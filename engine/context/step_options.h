#pragma once
// Options of the wizard's steps, kept in handlers addressed by a kind number.
// Only kind 1 stores anything: its option 1 is the install mode the start page chose.
#include <map>
#include <memory>
#include <wx/string.h>

// The start page's choice (kind 1, option 1). No other value is stored.
enum InstallMode { InstallModeFresh = 0, InstallModeContinue = 1, InstallModeConfigure = 3 };

class StepOptionHandler {
public:
    StepOptionHandler() = default;
    virtual void Reset() { flag_ = 0; }
    virtual int Kind() const = 0;
    virtual bool SetTextOption(int id, const wxString& text) { return false; }
    virtual bool SetIntOption(int id, int value) { return false; }
    virtual wxString GetText(int id) const { return wxString(); }
    virtual int GetIntOption(int id) const { return 0; }
    virtual ~StepOptionHandler() = default;

protected:
    int flag_ = 1;
    wxString text_;
    int value_ = 0;
};

// Kind 1: holds the install mode as option 1.
class InstallModeOptions : public StepOptionHandler {
public:
    int Kind() const override { return 1; }
    bool SetIntOption(int id, int value) override;
    int GetIntOption(int id) const override;

private:
    int installMode_ = 0;
};

class CStepOptions {
public:
    // Registers one handler each for the kinds 1, 2, 3, 6, 5, 7 and 8 (there is no kind 4).
    CStepOptions();
    ~CStepOptions();
    CStepOptions(const CStepOptions&) = delete;
    CStepOptions& operator=(const CStepOptions&) = delete;

    // The handler of that kind, or nullptr when the kind is not registered.
    StepOptionHandler* Find(int kind) const;

private:
    std::map<int, std::unique_ptr<StepOptionHandler>> handlers_;
};
