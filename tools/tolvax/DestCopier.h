// Destinations of one input carried into the merged file: values copied
// across documents, and named destinations gathered into the merged file's
// name tree under names no other input uses.
#pragma once

#include "StoredValueParser.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A direct or indirect value of `in` as a value of `out`; indirect objects it
// refers to are copied along (pages map to their copies).
QPDFObjectHandle CopyInto(QPDF& out, QPDF& in, QPDFObjectHandle value);

// A copy of a number, name, boolean or null; nothing for other objects.
std::optional<QPDFObjectHandle> CloneScalar(QPDFObjectHandle value);
// A copy of a direct value that refers to no indirect object; nothing otherwise.
std::optional<QPDFObjectHandle> CloneDirect(QPDFObjectHandle value, int depth = 0);

// Calls `visit` with the raw key bytes and value of every entry of a name tree.
void WalkNameTree(QPDFObjectHandle root, const std::function<void(const std::string&, QPDFObjectHandle)>& visit);

// A name tree holding `entries` (names need not be sorted), made in `out`.
QPDFObjectHandle MakeNameTree(QPDF& out, std::vector<std::pair<std::string, QPDFObjectHandle>> entries);
// A number tree holding `entries` (keys need not be sorted; of entries with
// one key, the last stays), made in `out`.
QPDFObjectHandle MakeNumberTree(QPDF& out, std::vector<std::pair<long long, QPDFObjectHandle>> entries);

// The page object an explicit destination (array, or dictionary with /D) names.
QPDFObjectHandle DestinationPage(QPDFObjectHandle dest);

// Where one input's named destinations went in the merged file.
class InputDests {
public:
    // `dest` of this input (name, string or explicit) as a destination of the
    // merged file, or a null object when it leads to no page of the input.
    QPDFObjectHandle Carry(QPDF& out, QPDF& in, QPDFObjectHandle dest) const;
    // As Carry, but a named destination comes out as the explicit destination
    // it names, so that it can be followed without the merged name tree.
    QPDFObjectHandle CarryExplicit(QPDF& out, QPDF& in, QPDFObjectHandle dest) const;

private:
    friend class NamedDestTable;
    struct Entry {
        std::string name;      // in the merged file
        QPDFObjectHandle dest; // explicit, of the merged file
    };
    const Entry* Find(QPDFObjectHandle ref) const;
    QPDFObjectHandle CopyExplicit(QPDF& out, QPDF& in, QPDFObjectHandle dest) const;
    QPDFObjectHandle CopyStored(const raw::StoredNamedDest& dest) const;

    std::map<std::string, Entry> m_byName;   // /Dests dictionary
    std::map<std::string, Entry> m_byString; // /Names /Dests tree
    const std::map<QPDFObjGen, QPDFObjectHandle>* m_pages = nullptr; // input page -> its copy
};

class NamedDestTable {
public:
    // Takes the named destinations of `in`, whose pages are already copied
    // into `out` (`copies`: input page -> copy). Destinations leading to no
    // page are left out. `stored`: the /Names /Dests tree read from its
    // stored text (RawInput::ParseNamesAndBookmarks), if it was.
    InputDests AddInput(QPDF& out, QPDF& in, const std::map<QPDFObjGen, QPDFObjectHandle>& copies,
                        const std::vector<raw::StoredNamedDest>* stored = nullptr);
    // Puts /Names /Dests into the merged file's catalog (nothing if empty).
    void WriteTo(QPDF& out);
    size_t Size() const { return m_entries.size(); }

private:
    std::set<std::string> m_used;
    std::vector<std::pair<std::string, QPDFObjectHandle>> m_entries;
};

// libqpdf copies a page's links along with the page, but a link to a page not
// yet copied comes out as a link to nothing. So before copying, each link
// target in the input is swapped for a mark holding the page's index, and
// RetargetLinks turns the marks into the copied pages.
void MarkLinkTargets(const std::vector<QPDFObjectHandle>& inPages);

// Points the links on the new pages of one input at the merged file's named
// destinations; links to destinations the input lacks lose their target.
void RetargetLinks(QPDF& out, QPDF& in, const std::vector<QPDFObjectHandle>& newPages, const InputDests& dests);
