#pragma once
#include <QString>

// The folder of the running executable, ending in '/', or with full = true the
// executable's own path. Every file of the program lives below that folder.
QString GetModulePath(bool full = false);

// Tests point the module folder at a temporary folder; an empty text undoes it.
void SetModuleDirForTesting(const QString& dir);
