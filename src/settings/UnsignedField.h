#pragma once
#include <QString>

#include <optional>

// Reads a number field of a dialog the way the settings dialog checks it: only
// the first 63 characters count (the field is fetched into a 64-character
// buffer), blanks around the number are allowed, then one unsigned decimal
// number and nothing else. A sign "-" or letters give no number; a number past
// 32 bits reads as 4294967295.
std::optional<unsigned> ParseUnsignedField(const QString& text);
