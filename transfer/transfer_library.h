#pragma once
// libcurl's process-wide set-up: once before any worker thread starts, released at the end.
bool InitTransferLibrary();
void CleanupTransferLibrary();
