// Inputs from one source repeat the same fonts, colour profiles and images;
// the merged document keeps one copy of each.
#pragma once

#include <qpdf/QPDF.hh>

#include <cstddef>

// Makes every reference to a stream that has the same dictionary (but for
// /Length) and the same bytes as an earlier one refer to the earlier one, so
// that the writer writes it once. Streams that differ only by referring to
// such copies become copies themselves and go the same way. Bytes are
// compared by SHA-256, then byte for byte. Returns how many streams are no
// longer referred to.
size_t ShareIdenticalStreams(QPDF& pdf);
