// Relative web links of an input resolved against the base address its
// catalog names (/URI /Base), so that they lead to the same place from the
// merged file, which has no base of its own.
#pragma once

#include <qpdf/QPDF.hh>

#include <string>

// `reference` resolved against the absolute address `base` (RFC 3986,
// section 5.2); a reference that has a scheme of its own comes back as it is.
std::string ResolveUri(const std::string& base, const std::string& reference);

// Rewrites, in the input, the URI actions of its link annotations and
// bookmarks that hold a relative address; returns how many changed.
size_t ResolveRelativeLinks(QPDF& in);
