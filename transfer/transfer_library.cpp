/*
 * Wraps libcurl's global set-up, reporting success as a bool, and its clean-up.
 */
#include "transfer/transfer_library.h"

#include <curl/curl.h>

bool InitTransferLibrary()
{
    return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}

void CleanupTransferLibrary()
{
    curl_global_cleanup();
}
