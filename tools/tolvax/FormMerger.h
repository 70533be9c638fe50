// The merged file's interactive form. Each input's field tree is copied
// once, so a field whose widgets lie on several pages stays one field; only a
// top-level name that an earlier input already uses is renamed. The form's
// defaults (resources, default appearance, alignment, flags) are merged so
// that each input's fields look as they did.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <string>
#include <vector>

// A top-level field's name in its input and the name it has in the merged file.
struct FieldRename {
    std::string from;
    std::string to;
};

class FormMerger {
public:
    // Call after the input's pages are copied into `out`: the copies of the
    // fields are then the widgets on the copied pages. Returns the input's
    // field names that were renamed, in the order of its fields.
    std::vector<FieldRename> AddInput(QPDF& out, QPDF& in);
    // Puts /AcroForm into the merged file's catalog (nothing without fields).
    void WriteTo(QPDF& out);

private:
    using Renames = std::map<std::string, std::string>;
    Renames MergeResources(QPDF& out, QPDF& in, QPDFObjectHandle inResources);
    std::vector<FieldRename> RenameClashes(const std::vector<QPDFObjectHandle>& fields);
    void MergeDefaults(QPDF& out, QPDF& in, QPDFObjectHandle inForm, const std::vector<QPDFObjectHandle>& fields,
                       const Renames& fonts);

    std::set<std::string> m_topNames; // top-level field names of earlier inputs
    std::vector<QPDFObjectHandle> m_fields;
    std::vector<QPDFObjectHandle> m_calculationOrder;
    QPDFObjectHandle m_resources = QPDFObjectHandle::newDictionary();
    std::map<std::string, QPDFObjectHandle> m_defaults; // /DA, /Q of the merged form
    bool m_needAppearances = false;
    long long m_sigFlags = 0;
};

// `da` with the font names in `renames` replaced (a default appearance
// string: "/Helv 12 Tf 0 g").
std::string RenameFontsInAppearance(const std::string& da, const std::map<std::string, std::string>& renames);
