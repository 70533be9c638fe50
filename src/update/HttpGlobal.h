#pragma once
#include <QString>

// Process-wide state of the HTTP client: libcurl's global set-up, the Data/
// folder beside the executable, and the quit-time abort of requests in flight.

// Creates Data/ under the module folder, clears a previous abort and sets up
// libcurl. Called by the main window before any request is made.
void HttpGlobalInit();

// Aborts every request in flight, waits until each client is gone (they end
// within about 200 ms), deletes Data/'s files and releases libcurl. Clients
// made afterwards get no handle, so their requests fail at once.
void HttpGlobalCleanup();

// Deletes every file directly inside Data/; sub-folders and the folder stay.
// Does nothing before HttpGlobalInit has named the folder.
void DeleteDataFiles();

// The Data/ folder as HttpGlobalInit set it (ending in '/'), or empty.
QString HttpDataFolder();

// For CHttpClient: a client registers for its lifetime so that the clean-up
// can wait for it. Registration is refused once the clean-up has begun.
bool RegisterHttpClient();
void UnregisterHttpClient();
bool IsHttpAbortRequested();
