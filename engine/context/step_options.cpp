/*
 * Keeps the wizard steps' options in one handler per kind number: a caller gets the handler from
 * Find, then sets or reads an option by its id.
 */
#include "engine/context/step_options.h"

namespace {

// Kinds 2 to 8 are registered but keep nothing.
class PlainStepOptions : public StepOptionHandler {
public:
    explicit PlainStepOptions(int kind) : kind_(kind) {}
    int Kind() const override { return kind_; }

private:
    int kind_;
};

}  // namespace

bool InstallModeOptions::SetIntOption(int id, int value)
{
    if (id != 1)
        return false;
    installMode_ = value;
    return true;
}

int InstallModeOptions::GetIntOption(int id) const
{
    // Any other id reads as 0, which is also InstallModeFresh, so a 0 does not prove that a mode
    // was stored.
    return id == 1 ? installMode_ : 0;
}

CStepOptions::CStepOptions()
{
    handlers_[1] = std::make_unique<InstallModeOptions>();
    for (int kind : {2, 3, 6, 5, 7, 8})
        handlers_[kind] = std::make_unique<PlainStepOptions>(kind);
}

CStepOptions::~CStepOptions() = default;

StepOptionHandler* CStepOptions::Find(int kind) const
{
    auto found = handlers_.find(kind);
    return found == handlers_.end() ? nullptr : found->second.get();
}
