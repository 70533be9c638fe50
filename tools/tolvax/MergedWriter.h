// Writes the merged document when some of its objects are copied as stored
// (RawInput.h): libqpdf's objects as libqpdf unparses them, the raw ones as
// their inputs hold them with references renumbered, each stand-in's number
// given to the object it stands for. One body, one cross-reference table.
// A document without raw objects is written by libqpdf's own writer.
#pragma once

#include <qpdf/PDFVersion.hh>
#include <qpdf/QPDFObjGen.hh>

#include <map>
#include <memory>
#include <vector>

class Pipeline;
class QPDF;

namespace raw {
class RawInput;
}

// `shared`: streams the dedupe left out, and the ones they repeat
// (StreamDedupe.h), which the raw objects' references follow.
void WriteMergedFile(QPDF& pdf, const std::vector<std::unique_ptr<raw::RawInput>>& rawInputs,
                     const std::map<QPDFObjGen, QPDFObjGen>& shared, const PDFVersion& version, Pipeline& out);
