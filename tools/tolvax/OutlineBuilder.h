// The merged file's bookmarks: one entry per input file, titled with the
// file's name and leading to its first page, holding the input's own
// bookmarks with their titles, order, nesting, open state and targets.
#pragma once

#include "DestCopier.h"

#include <qpdf/QPDF.hh>

#include <string>
#include <vector>

class OutlineBuilder {
public:
    // Returns how many bookmarks of the input lost a target that leads to no
    // page of the input.
    int AddInput(QPDF& out, QPDF& in, const std::string& titleUtf8, QPDFObjectHandle firstPage,
                 const InputDests& dests);
    void WriteTo(QPDF& out);

private:
    std::vector<QPDFObjectHandle> m_top;
};
