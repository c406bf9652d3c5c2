/*
 * Turns the newest "(done/total)" mark in a text into a report on the host's progress sink. Text
 * without such a bracket pair reports nothing, and the result is true once the worker is
 * cancelled.
 */
#include "engine/server_progress_relay.h"

#include <cstdio>

#include "engine/install_step_code.h"

bool ServerProgressRelay::OnTransferProgress(double, double, double, double, const wxString&, int, int) {
    if (thread_ && !thread_->ContinueCheck()) return true;
    if (!text_ || !host_) return false;
    const std::string& text = *text_;
    // Searching from the end picks the last pair: "a (1/9) b (3/12)" gives "3/12", so done 3 and
    // total 12.
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close == 0) return false;
    const size_t open = text.rfind('(', close - 1);
    if (open == std::string::npos) return false;
    const std::string mark = text.substr(open + 1, close - open - 1);
    int done = 0;
    int total = 0;
    std::sscanf(mark.c_str(), "%i/%i", &done, &total);
    if (InstallProgressSink* sink = host_->GetProgressSink())
        sink->OnProgress(StepCode::ProgressLoader, 0, done, 0, total, done, itemName_, 1, 1);
    return thread_ && !thread_->ContinueCheck();
}
