// Builds libqpdf objects from a stored object's text without libqpdf's
// parser, which costs tens of thousands of instructions for an object as
// small as a destination. Only plain values are built: numbers, names
// without # escapes, strings, references, null, booleans, and arrays and
// dictionaries of those. Anything else (a stream, a name with an escape,
// a key written twice, nesting past a limit, damage) gives nothing, and
// libqpdf parses the object as before.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string_view>

namespace raw {

// The value at the start of `text` (an object's body, white space and
// comments around it allowed), its references made in `in`.
std::optional<QPDFObjectHandle> ParseStoredValue(QPDF& in, std::string_view text);

// The same value as libqpdf reads it: built directly where it is plain,
// parsed by libqpdf otherwise (which throws on damage).
QPDFObjectHandle ParseValue(QPDF& in, std::string_view text);

} // namespace raw
