// Inputs from one source repeat the same fonts, colour profiles and images;
// the merged document keeps one copy of each.
#pragma once

#include <qpdf/QPDF.hh>

#include <cstddef>
#include <map>

// Makes every reference to a stream that has the same dictionary (but for
// /Length) and the same bytes as an earlier one refer to the earlier one, so
// that the writer writes it once. Streams that differ only by referring to
// such copies become copies themselves and go the same way. Bytes are
// compared by SHA-256, then byte for byte. Returns how many streams are no
// longer referred to.
// Each stream no longer referred to and the one it was found a copy of go to
// `copies` when given.
size_t ShareIdenticalStreams(QPDF& pdf, std::map<QPDFObjGen, QPDFObjGen>* copies = nullptr);

// Points every reference to a key of `copies`, in every other object and the
// trailer, at the object it maps to.
void RedirectToOriginals(QPDF& pdf, const std::map<QPDFObjGen, QPDFObjGen>& copies);
