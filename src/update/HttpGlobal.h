#pragma once
#include <QString>

// The HTTP client's process-wide state: its Data/ folder, which sits with
// run.log (AppStateDir) and is where a named cookie store keeps its file.
// Requests themselves need no global set-up: each client carries its own
// network access, and whoever starts a request aborts it when it goes.

// Creates Data/ (an existing folder is fine) and remembers it. Called by the
// main window before any request is made.
void HttpGlobalInit();

// Deletes Data/'s files. Called when the main window goes, after the update
// check has ended.
void HttpGlobalCleanup();

// Deletes every file directly inside Data/; sub-folders and the folder stay.
// Does nothing before HttpGlobalInit has named the folder.
void DeleteDataFiles();

// The Data/ folder as HttpGlobalInit set it (ending in '/'), or empty.
QString HttpDataFolder();
