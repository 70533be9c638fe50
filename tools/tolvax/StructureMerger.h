// The merged file's logical structure (tagged PDF). Each input's structure
// tree becomes one /Part element, carrying the input's language, of the
// merged tree's /Document element. The inputs' parent trees are joined with each input's keys moved
// past the previous inputs', and the /StructParents and /StructParent of its
// pages, annotations and XObjects moved with them; role, class and ID names
// that an earlier input uses with another meaning are renamed.
#pragma once

#include "RawInput.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class StructureMerger {
public:
    // Call after the input's pages, annotations and links are in `out`
    // (`newPages`), so that the copied tree refers to the copied objects.
    // Returns a warning when the input's tree is damaged: its pages are then
    // merged without tags. `rawInput`: the input's content copied as stored,
    // if it is; when its structure elements are too (RawInput.h), the tree
    // refers to their stand-ins, and their parent is set through it.
    std::optional<std::string> AddInput(QPDF& out, QPDF& in, const std::vector<QPDFObjectHandle>& newPages,
                                        const std::string& titleUtf8, raw::RawInput* rawInput = nullptr);
    // Whether the input's tree, under `root`, would be added with nothing
    // changed in its elements: no role or class renamed, no ID tree, no
    // namespaces. Its elements may then be copied as stored.
    bool KeepsElementsOf(QPDFObjectHandle root) const;
    // Puts /StructTreeRoot, /MarkInfo and /Lang into the merged file's catalog
    // (each only when some input had it).
    void WriteTo(QPDF& out);

private:
    using Renames = std::map<std::string, std::string>;
    // Joins an input's /RoleMap or /ClassMap into `merged`; returns the names
    // renamed, and lists in `added` the names the input brought in.
    Renames MergeMap(QPDFObjectHandle map, std::map<std::string, QPDFObjectHandle>& merged, std::set<std::string>& used,
                     std::vector<std::string>* added = nullptr);
    void MergeIds(QPDFObjectHandle idTree);
    QPDFObjectHandle MakePart(QPDF& out, QPDF& in, QPDFObjectHandle tree, const std::string& titleUtf8,
                              raw::RawInput* storedElements);

    QPDFObjectHandle m_root;     // the merged /StructTreeRoot, made with the first tree
    QPDFObjectHandle m_document; // its one element, holding the parts
    std::vector<QPDFObjectHandle> m_parts;
    std::vector<std::pair<long long, QPDFObjectHandle>> m_parentTree;
    long long m_nextKey = 0;
    std::map<std::string, QPDFObjectHandle> m_roleMap;
    std::set<std::string> m_roles;
    std::map<std::string, QPDFObjectHandle> m_classMap;
    std::set<std::string> m_classes;
    std::vector<std::pair<std::string, QPDFObjectHandle>> m_ids;
    std::set<std::string> m_idNames;
    std::vector<QPDFObjectHandle> m_namespaces;
    std::optional<QPDFObjectHandle> m_lang; // the first input's
    size_t m_inputs = 0;
    bool m_anyMarkInfo = false;
    bool m_allMarked = true;
    bool m_suspects = false;
    bool m_userProperties = false;
};
