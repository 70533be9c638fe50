/*
 * Carries one input's destinations into a merged document and builds its name and number trees.
 * AddInput reads the input's /Dests dictionary and its /Names /Dests tree (or entries parsed from
 * stored text), rebuilds each explicit destination with its page swapped for that page's copy, and
 * claims a unique merged name for each; WriteTo later writes every claimed entry as one name tree.
 * Links take two passes: MarkLinkTargets, before pages are copied, replaces each link's target
 * page with a dictionary holding that page's index, and RetargetLinks, after copying, turns marks
 * into the new pages and sends named targets through InputDests::Carry. CopyInto avoids
 * copyForeignObject for values that refer to no indirect object.
 */
#include "DestCopier.h"

#include "DictValue.h"
#include "UniqueName.h"

#include <algorithm>

namespace {
// "name-2" for "name" and k = 2.
std::string Dashed(const std::string& name, unsigned k)
{
    // Passed to ClaimUniqueName as the way to form a variant of a name that is already taken.
    return name + "-" + std::to_string(k);
}

// Bounds the recursion of WalkNode and CloneDirect: deeper tree nodes are skipped, and deeper
// values make CloneDirect give up.
constexpr int kMaxTreeDepth = 64;
// A tree of 600 entries becomes three leaves holding 256, 256 and 88 entries.
constexpr size_t kEntriesPerLeaf = 256;

void WalkNode(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen,
              const std::function<void(const std::string&, QPDFObjectHandle)>& visit)
{
    // A kid that is not a dictionary, or lies below depth 64, is skipped without error, so a
    // malformed tree yields fewer entries instead of failing.
    if (!node.isDictionary() || depth > kMaxTreeDepth)
        return;
    // An indirect node reached a second time, through a cycle or a shared subtree, is walked only
    // once; direct nodes cannot be reached twice.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
        return;
    QPDFObjectHandle names = ValueOf(node, "/Names");
    if (names.isArray()) {
        // One copy of the items: each item read from the array checks its type again.
        std::vector<QPDFObjectHandle> items = names.getArrayAsVector();
        // Items come in key/value pairs: an odd trailing item is ignored, and a pair whose key is
        // not a string is skipped together with its value.
        for (size_t i = 0; i + 1 < items.size(); i += 2)
            if (items[i].isString())
                visit(items[i].getStringValue(), items[i + 1]);
    }
    QPDFObjectHandle kids = ValueOf(node, "/Kids");
    if (kids.isArray())
        for (const QPDFObjectHandle& kid : kids.getArrayAsVector())
            WalkNode(kid, depth + 1, seen, visit);
}

using NumberEntries = std::vector<std::pair<long long, QPDFObjectHandle>>;

// A leaf of a name or number tree: `items` ("/Names" or "/Nums") holding the
// sorted entries [first, last), keys made by `key`.
template <typename Iterator, typename MakeKey>
QPDFObjectHandle Leaf(QPDF& out, const char* items, Iterator first, Iterator last, bool withLimits, MakeKey key)
{
    std::vector<QPDFObjectHandle> pairs;
    pairs.reserve(2 * static_cast<size_t>(last - first));
    for (auto it = first; it != last; ++it) {
        pairs.push_back(key(it->first));
        pairs.push_back(it->second);
    }
    auto leaf = QPDFObjectHandle::newDictionary();
    leaf.replaceKey(items, QPDFObjectHandle::newArray(pairs));
    if (withLimits)
        leaf.replaceKey("/Limits", QPDFObjectHandle::newArray({key(first->first), key((last - 1)->first)}));
    return out.makeIndirectObject(leaf);
}

// A tree of sorted entries: one leaf, or a root whose kids are leaves.
template <typename Entries, typename MakeKey>
QPDFObjectHandle TwoLevelTree(QPDF& out, const char* items, const Entries& entries, MakeKey key)
{
    // Up to 256 entries become a single leaf without /Limits; no entries give a leaf with an empty
    // array.
    if (entries.size() <= kEntriesPerLeaf)
        return Leaf(out, items, entries.begin(), entries.end(), false, key);
    std::vector<QPDFObjectHandle> kids;
    // Each step takes the next 256 entries, the last leaf taking whatever remains.
    for (size_t i = 0; i < entries.size(); i += kEntriesPerLeaf) {
        size_t end = std::min(entries.size(), i + kEntriesPerLeaf);
        kids.push_back(Leaf(out, items, entries.begin() + i, entries.begin() + end, true, key));
    }
    auto node = QPDFObjectHandle::newDictionary();
    node.replaceKey("/Kids", QPDFObjectHandle::newArray(kids));
    return out.makeIndirectObject(node);
}

} // namespace

std::optional<QPDFObjectHandle> CloneScalar(QPDFObjectHandle v)
{
    // Strings are left to CloneDirect, so CopyExplicit sends a destination that carries a string
    // to CopyInto.
    if (v.isNull())
        return QPDFObjectHandle::newNull();
    if (v.isInteger())
        return QPDFObjectHandle::newInteger(v.getIntValue());
    if (v.isReal())
        return QPDFObjectHandle::newReal(v.getRealValue());
    if (v.isName())
        return QPDFObjectHandle::newName(v.getName());
    if (v.isBool())
        return QPDFObjectHandle::newBool(v.getBoolValue());
    return std::nullopt;
}

std::optional<QPDFObjectHandle> CloneDirect(QPDFObjectHandle v, int depth)
{
    // An indirect value at any depth makes the whole clone fail, so CopyInto falls back to
    // copyForeignObject, which copies the referenced objects too.
    if (v.isIndirect() || depth > kMaxTreeDepth)
        return std::nullopt;
    if (std::optional<QPDFObjectHandle> scalar = CloneScalar(v))
        return scalar;
    if (v.isString())
        return QPDFObjectHandle::newString(v.getStringValue());
    if (v.isArray()) {
        std::vector<QPDFObjectHandle> items;
        for (const QPDFObjectHandle& item : v.getArrayAsVector()) {
            std::optional<QPDFObjectHandle> copy = CloneDirect(item, depth + 1);
            if (!copy)
                return std::nullopt;
            items.push_back(*copy);
        }
        return QPDFObjectHandle::newArray(items);
    }
    // Streams are dictionaries as well, but their data cannot be rebuilt this way, so they fail
    // the clone.
    if (v.isDictionary() && !v.isStream()) {
        auto dict = QPDFObjectHandle::newDictionary();
        for (const auto& [key, item] : v.ditems()) {
            std::optional<QPDFObjectHandle> copy = CloneDirect(item, depth + 1);
            if (!copy)
                return std::nullopt;
            dict.replaceKey(key, *copy);
        }
        return dict;
    }
    return std::nullopt;
}

QPDFObjectHandle CopyInto(QPDF& out, QPDF& in, QPDFObjectHandle value)
{
    // An indirect object is copied along with whatever it refers to.
    if (value.isIndirect())
        return out.copyForeignObject(value);
    // A self-contained value is rebuilt directly: each object made in either
    // document costs libqpdf a walk over its whole cross reference table.
    if (std::optional<QPDFObjectHandle> copy = CloneDirect(value, 0))
        return *copy;
    // copyForeignObject takes indirect objects only: wrap the value in one in
    // the input (which is thrown away afterwards) and unwrap the copy.
    return out.copyForeignObject(in.makeIndirectObject(value)).shallowCopy();
}

void WalkNameTree(QPDFObjectHandle root, const std::function<void(const std::string&, QPDFObjectHandle)>& visit)
{
    std::set<QPDFObjGen> seen;
    WalkNode(root, 0, seen, visit);
}

QPDFObjectHandle DestinationPage(QPDFObjectHandle dest)
{
    // The dictionary form holds the explicit destination under /D.
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    // A missing, non-array or empty destination names no page and gives null.
    if (!dest.isArray() || dest.getArrayNItems() == 0)
        return QPDFObjectHandle::newNull();
    return dest.getArrayItem(0);
}

const InputDests::Entry* InputDests::Find(QPDFObjectHandle ref) const
{
    // Readers are lenient about which table a name or a string is looked up
    // in, so each falls back to the other one.
    const std::map<std::string, Entry>* first = nullptr;
    const std::map<std::string, Entry>* second = nullptr;
    std::string key;
    if (ref.isName()) {
        // The name "/Intro" is looked up as "Intro", matching AddInput, which stores /Dests keys
        // without their slash.
        key = ref.getName().substr(1);
        first = &m_byName;
        second = &m_byString;
    } else if (ref.isString()) {
        key = ref.getStringValue();
        first = &m_byString;
        second = &m_byName;
    } else {
        return nullptr;
    }
    // The table matching the reference's type is tried first, then the other one.
    if (auto it = first->find(key); it != first->end())
        return &it->second;
    if (auto it = second->find(key); it != second->end())
        return &it->second;
    return nullptr;
}

QPDFObjectHandle InputDests::Carry(QPDF& out, QPDF& in, QPDFObjectHandle dest) const
{
    if (dest.isName() || dest.isString()) {
        const Entry* entry = Find(dest);
        // A named target becomes a string naming the entry's merged, possibly renamed name; an
        // unknown name gives null, which ChangeLinkDest turns into a removed destination.
        return entry ? QPDFObjectHandle::newString(entry->name) : QPDFObjectHandle::newNull();
    }
    return CopyExplicit(out, in, dest);
}

QPDFObjectHandle InputDests::CarryExplicit(QPDF& out, QPDF& in, QPDFObjectHandle dest) const
{
    if (dest.isName() || dest.isString()) {
        const Entry* entry = Find(dest);
        // A copy of its own: the name tree holds the same value.
        return entry ? QPDFObjectHandle(entry->dest).shallowCopy() : QPDFObjectHandle::newNull();
    }
    return CopyExplicit(out, in, dest);
}

QPDFObjectHandle InputDests::CopyExplicit(QPDF& out, QPDF& in, QPDFObjectHandle dest) const
{
    // Only /D survives in the copy; any other key of the wrapper dictionary is dropped.
    if (dest.isDictionary()) {
        QPDFObjectHandle inner = CopyExplicit(out, in, dest.getKey("/D"));
        if (inner.isNull())
            return inner;
        auto copy = QPDFObjectHandle::newDictionary();
        copy.replaceKey("/D", inner);
        return copy;
    }
    // Without a page map, set only by AddInput, no page can be carried and the destination is
    // dropped.
    if (!dest.isArray() || !m_pages)
        return QPDFObjectHandle::newNull();
    std::vector<QPDFObjectHandle> items = dest.getArrayAsVector();
    QPDFObjectHandle page = items.empty() ? QPDFObjectHandle::newNull() : items.front();
    // The page must be indirect and among the copied pages; a destination to a page left out of
    // the merge gives null.
    auto target = page.isIndirect() ? m_pages->find(page.getObjGen()) : m_pages->end();
    if (target == m_pages->end())
        return QPDFObjectHandle::newNull();
    // An explicit destination is a page and a few numbers and names: built
    // directly, it is much cheaper than a copy through copyForeignObject.
    items.front() = target->second;
    // If any later item is not a number, name, boolean or null, the whole original destination
    // goes through CopyInto instead.
    for (size_t i = 1; i < items.size(); ++i) {
        std::optional<QPDFObjectHandle> scalar = CloneScalar(items[i]);
        if (!scalar)
            return CopyInto(out, in, dest);
        items[i] = *scalar;
    }
    return QPDFObjectHandle::newArray(items);
}

// Built as CopyExplicit builds the same destination read by libqpdf.
QPDFObjectHandle InputDests::CopyStored(const raw::StoredNamedDest& dest) const
{
    // With no page map, or a page that was not copied, the destination is dropped as in
    // CopyExplicit.
    if (!m_pages)
        return QPDFObjectHandle::newNull();
    const auto target = m_pages->find(dest.dest.page);
    if (target == m_pages->end())
        return QPDFObjectHandle::newNull();
    std::vector<QPDFObjectHandle> items{target->second};
    items.insert(items.end(), dest.dest.rest.begin(), dest.dest.rest.end());
    QPDFObjectHandle copy = QPDFObjectHandle::newArray(items);
    // The stored flag restores the dictionary form with /D when the input had it.
    if (!dest.wrapped)
        return copy;
    auto wrapped = QPDFObjectHandle::newDictionary();
    wrapped.replaceKey("/D", copy);
    return wrapped;
}

InputDests NamedDestTable::AddInput(QPDF& out, QPDF& in, const std::map<QPDFObjGen, QPDFObjectHandle>& copies,
                                    const std::vector<raw::StoredNamedDest>* stored)
{
    InputDests dests;
    // The result keeps a pointer to `copies`, so that map must outlive any later Carry or
    // CarryExplicit call.
    dests.m_pages = &copies;
    // A null copy, a destination leading to no copied page, claims no name; otherwise the unique
    // name goes both into this input's table, under the input's own key, and into the merged list.
    auto claim = [&](std::map<std::string, InputDests::Entry>& table, const std::string& key, QPDFObjectHandle copy) {
        if (copy.isNull())
            return;
        std::string name = ClaimUniqueName(m_used, key, Dashed);
        table[key] = {name, copy};
        m_entries.emplace_back(name, copy);
    };
    // The first destination seen under a key wins; a later one with the same key is not even
    // copied.
    auto take = [&](std::map<std::string, InputDests::Entry>& table, const std::string& key, QPDFObjectHandle value) {
        if (!table.count(key))
            claim(table, key, dests.CopyExplicit(out, in, value));
    };
    QPDFObjectHandle root = in.getRoot();
    QPDFObjectHandle dict = ValueOf(root, "/Dests");
    if (dict.isDictionary())
        for (auto& [key, value] : dict.ditems())
            take(dests.m_byName, key.substr(1), value);
    // Entries parsed from stored text replace the walk of the /Names /Dests tree, so that tree is
    // not read through libqpdf.
    if (stored) {
        for (const raw::StoredNamedDest& dest : *stored)
            if (!dests.m_byString.count(dest.key))
                claim(dests.m_byString, dest.key, dests.CopyStored(dest));
        return dests;
    }
    QPDFObjectHandle names = ValueOf(root, "/Names");
    if (names.isDictionary())
        WalkNameTree(ValueOf(names, "/Dests"),
                     [&](const std::string& key, QPDFObjectHandle value) { take(dests.m_byString, key, value); });
    return dests;
}

void NamedDestTable::WriteTo(QPDF& out)
{
    // With nothing claimed, the catalog is left untouched, even an existing /Names.
    if (m_entries.empty())
        return;
    QPDFObjectHandle root = out.getRoot();
    QPDFObjectHandle names = ValueOf(root, "/Names");
    // A missing /Names, or one that is not a dictionary, is replaced by a new indirect dictionary.
    if (!names.isDictionary()) {
        names = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/Names", names);
    }
    // Any /Dests already in the merged file's /Names is replaced by the tree of all claimed
    // entries.
    names.replaceKey("/Dests", MakeNameTree(out, m_entries));
}

QPDFObjectHandle MakeNameTree(QPDF& out, std::vector<std::pair<std::string, QPDFObjectHandle>> entries)
{
    // Keys are ordered by their bytes, the order name trees need.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return TwoLevelTree(out, "/Names", entries, [](const std::string& k) { return QPDFObjectHandle::newString(k); });
}

QPDFObjectHandle MakeNumberTree(QPDF& out, std::vector<std::pair<long long, QPDFObjectHandle>> entries)
{
    // The stable sort keeps the given order among equal keys, so the loop below keeps the last
    // one: (3,a),(1,b),(3,c) sorts to (1,b),(3,a),(3,c) and leaves (1,b),(3,c).
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Of entries with one key, the last given stays.
    NumberEntries unique;
    unique.reserve(entries.size());
    for (auto& entry : entries) {
        if (!unique.empty() && unique.back().first == entry.first)
            unique.back() = std::move(entry);
        else
            unique.push_back(std::move(entry));
    }
    return TwoLevelTree(out, "/Nums", unique, [](long long k) { return QPDFObjectHandle::newInteger(k); });
}

namespace {

// Key of the mark dictionary that MarkLinkTargets puts in place of a target page and RetargetLinks
// reads back.
const char* const kPageMark = "/VmTolvaxPageIndex";

// Calls `visit` once for every link annotation on the pages.
void ForEachLink(const std::vector<QPDFObjectHandle>& pages, const std::function<void(QPDFObjectHandle)>& visit)
{
    // Annotations and their arrays may be shared between pages: each is
    // visited once, or a renamed target would be renamed again.
    std::set<QPDFObjGen> done;
    // Direct objects cannot be shared, so they always count as a first visit.
    auto firstVisit = [&](QPDFObjectHandle& o) { return !o.isIndirect() || done.insert(o.getObjGen()).second; };
    for (QPDFObjectHandle page : pages) {
        // Most pages have none; getKey() would make a described null.
        if (!page.hasKey("/Annots"))
            continue;
        QPDFObjectHandle annots = ValueOf(page, "/Annots");
        // An /Annots array shared with an earlier page is skipped, along with every annotation in
        // it.
        if (!annots.isArray() || !firstVisit(annots))
            continue;
        for (QPDFObjectHandle annot : annots.aitems())
            if (annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/Link") && firstVisit(annot))
                visit(annot);
    }
}

// Applies `change` to the link's destination, in /Dest or in a GoTo action;
// a null result removes the destination.
void ChangeLinkDest(QPDFObjectHandle link, const std::function<QPDFObjectHandle(QPDFObjectHandle)>& change)
{
    if (link.hasKey("/Dest")) {
        // A null result removes /Dest; anything else replaces it.
        QPDFObjectHandle dest = change(link.getKey("/Dest"));
        if (dest.isNull())
            link.removeKey("/Dest");
        else
            link.replaceKey("/Dest", dest);
    }
    QPDFObjectHandle action = link.getKey("/A");
    // Only GoTo actions carry a destination in this document's sense; other actions are left as
    // they are.
    if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
        // The action may be shared with a bookmark: change a copy.
        QPDFObjectHandle copy = action.shallowCopy();
        QPDFObjectHandle dest = change(action.getKey("/D"));
        if (dest.isNull())
            copy.removeKey("/D");
        else
            copy.replaceKey("/D", dest);
        // The link now holds its own copy, so the original action, and any bookmark sharing it,
        // keeps its old destination.
        link.replaceKey("/A", copy);
    }
}

// The array must not be empty; both callers check that before calling.
QPDFObjectHandle WithFirstItem(QPDFObjectHandle array, QPDFObjectHandle first)
{
    std::vector<QPDFObjectHandle> items = array.getArrayAsVector();
    items[0] = first;
    return QPDFObjectHandle::newArray(items);
}

} // namespace

void MarkLinkTargets(const std::vector<QPDFObjectHandle>& inPages)
{
    std::map<QPDFObjGen, long long> index; // made at the first link
    ForEachLink(inPages, [&](QPDFObjectHandle link) {
        // An index maps each page to its position in `inPages`; it is built only once a link is
        // found, so pages without links cost nothing.
        if (index.empty())
            for (size_t i = 0; i < inPages.size(); ++i)
                index.emplace(inPages[i].getObjGen(), static_cast<long long>(i));
        ChangeLinkDest(link, [&](QPDFObjectHandle dest) {
            QPDFObjectHandle page = dest.isArray() && dest.getArrayNItems() > 0 ? dest.getArrayItem(0)
                                                                                 : QPDFObjectHandle::newNull();
            // A target that is not one of `inPages` is left as it is.
            auto it = page.isIndirect() ? index.find(page.getObjGen()) : index.end();
            if (it == index.end())
                return dest;
            auto mark = QPDFObjectHandle::newDictionary();
            // A link to the third page becomes [<< /VmTolvaxPageIndex 2 >> ...], keeping the
            // remaining items.
            mark.replaceKey(kPageMark, QPDFObjectHandle::newInteger(it->second));
            return WithFirstItem(dest, mark);
        });
    });
}

void RetargetLinks(QPDF& out, QPDF& in, const std::vector<QPDFObjectHandle>& newPages, const InputDests& dests)
{
    ForEachLink(newPages, [&](QPDFObjectHandle link) {
        ChangeLinkDest(link, [&](QPDFObjectHandle dest) -> QPDFObjectHandle {
            // Named targets are resolved through this input's named destinations.
            if (dest.isName() || dest.isString())
                return dests.Carry(out, in, dest);
            QPDFObjectHandle mark = dest.isArray() && dest.getArrayNItems() > 0 ? dest.getArrayItem(0)
                                                                                 : QPDFObjectHandle::newNull();
            // An explicit destination without a mark is kept unchanged.
            if (!mark.isDictionary() || !mark.getKey(kPageMark).isInteger())
                return dest;
            long long i = mark.getKey(kPageMark).getIntValue();
            // The index is read as a position in `newPages`, so it finds the right page only if
            // `newPages` lists the copies in the order `inPages` listed the originals; an index
            // outside it drops the destination.
            if (i < 0 || i >= static_cast<long long>(newPages.size()))
                return QPDFObjectHandle::newNull();
            return WithFirstItem(dest, newPages[static_cast<size_t>(i)]);
        });
    });
}
