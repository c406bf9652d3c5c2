#include "engine/threads/server_progress_relay.h"

#include <climits>

#include "engine/context/install_step_code.h"

namespace {

// One decimal number of a mark, as the script prints it: blanks, an optional sign, digits.
// Leading zeros stay decimal and a number too large for an int stops at INT_MAX.
bool ReadMarkNumber(const std::string& text, size_t& at, int& value)
{
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    if (at >= text.size() || text[at] < '0' || text[at] > '9')
        return false;
    long long number = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        if (number < INT_MAX)
            number = number * 10 + (text[at] - '0');
    if (number > INT_MAX)
        number = INT_MAX;
    value = static_cast<int>(negative ? -number : number);
    return true;
}

}  // namespace

bool ServerProgressRelay::OnTransferProgress(double, double, double, double, const wxString&, int, int)
{
    if (thread_ && !thread_->ContinueCheck())
        return true;
    if (!text_ || !host_)
        return false;
    const std::string& text = *text_;
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close == 0)
        return false;
    const size_t open = text.rfind('(', close - 1);
    if (open == std::string::npos)
        return false;
    const std::string mark = text.substr(open + 1, close - open - 1);
    int done = 0;
    int total = 0;
    size_t at = 0;
    if (ReadMarkNumber(mark, at, done) && at < mark.size() && mark[at] == '/') {
        ++at;
        ReadMarkNumber(mark, at, total);
    }
    if (InstallProgressSink* sink = host_->GetProgressSink())
        sink->OnProgress(StepCode::ProgressLoader, 0, done, 0, total, done, itemName_, 1, 1);
    return thread_ && !thread_->ContinueCheck();
}
