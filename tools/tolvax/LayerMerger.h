// The merged file's optional content (layers). Every input's groups join the
// merged file's, with the visibility its default configuration gives them,
// so that each page looks as it did in its own file; the layer panel lists
// each file's layers under the file's name.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <vector>

class LayerMerger {
public:
    // Call after the input's pages are copied into `out`, so that the groups
    // the pages use and the copied groups are the same objects.
    void AddInput(QPDF& out, QPDF& in, const std::string& titleUtf8);
    // Puts /OCProperties into the merged file's catalog (nothing without layers).
    void WriteTo(QPDF& out);

private:
    std::vector<QPDFObjectHandle> m_groups;
    std::vector<QPDFObjectHandle> m_on;
    std::vector<QPDFObjectHandle> m_off;
    std::vector<QPDFObjectHandle> m_order;
    std::vector<QPDFObjectHandle> m_locked;
    std::vector<QPDFObjectHandle> m_radioGroups;
    std::vector<QPDFObjectHandle> m_usage; // /AS
    size_t m_inputsWithLayers = 0;
};
