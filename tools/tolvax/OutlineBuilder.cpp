/*
 * Rebuilds each input's bookmarks inside the merged file. AddInput makes a file entry pointing at
 * the input's first page and copies the input's outline chain under it through InputOutline, which
 * copies each item and recurses into its children. LinkChildren then ties each level's siblings
 * together and works out the counts. The entries pile up in m_top, and WriteTo chains them under a
 * new /Outlines dictionary in the catalog.
 */
#include "OutlineBuilder.h"

#include "DictValue.h"

#include <set>

namespace {

// Depth past this limit copies no children, so a deeply nested or self-nesting outline cannot
// recurse without end.
constexpr int kMaxDepth = 64;

struct Item {
    QPDFObjectHandle dict;
    bool open = false;
    long visibleBelow = 0; // descendants shown when the item is open
};

// Chains the items under `parent` and returns how many lines they show.
long LinkChildren(QPDFObjectHandle parent, const std::vector<Item>& kids)
{
    // For example, kids A (open, 2 shown below) and B (closed, 3 below) show 1+2 + 1+0 = 4 lines.
    long shown = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        QPDFObjectHandle d = kids[i].dict;
        d.replaceKey("/Parent", parent);
        if (i > 0)
            d.replaceKey("/Prev", kids[i - 1].dict);
        if (i + 1 < kids.size())
            d.replaceKey("/Next", kids[i + 1].dict);
        shown += 1 + (kids[i].open ? kids[i].visibleBelow : 0);
    }
    if (!kids.empty()) {
        parent.replaceKey("/First", kids.front().dict);
        parent.replaceKey("/Last", kids.back().dict);
    }
    return shown;
}

void SetCount(Item& item, long below)
{
    item.visibleBelow = below;
    // With no descendants shown, no /Count is written at all; a closed item's count is negative,
    // as readers expect.
    if (below > 0)
        item.dict.replaceKey("/Count", QPDFObjectHandle::newInteger(item.open ? below : -below));
}

class InputOutline {
public:
    InputOutline(QPDF& out, QPDF& in, const InputDests& dests)
        : m_out(out), m_in(in), m_dests(dests)
    {
    }

    // Returns the copied siblings starting at `first`; empty once depth exceeds kMaxDepth.
    std::vector<Item> CopyChain(QPDFObjectHandle first, int depth)
    {
        std::vector<Item> items;
        if (depth > kMaxDepth)
            return items;
        for (QPDFObjectHandle node = first; node.isDictionary(); node = ValueOf(node, "/Next")) {
            // m_seen is kept for the whole input, so an item reached a second time anywhere ends
            // the chain. Direct dictionaries are not tracked.
            if (node.isIndirect() && !m_seen.insert(node.getObjGen()).second)
                break; // a loop in a damaged outline
            items.push_back(CopyItem(node, depth));
        }
        return items;
    }

    int m_dropped = 0;

private:
    Item CopyItem(QPDFObjectHandle node, int depth)
    {
        Item item;
        item.dict = m_out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        QPDFObjectHandle title = ValueOf(node, "/Title");
        // A missing or non-string title becomes an empty string, so every copied item has a
        // /Title.
        item.dict.replaceKey("/Title", QPDFObjectHandle::newString(title.isString() ? title.getStringValue() : ""));
        if (node.hasKey("/Dest"))
            CarryDest(item.dict, "/Dest", ValueOf(node, "/Dest"));
        QPDFObjectHandle action = ValueOf(node, "/A");
        // A GoTo action is rebuilt around the carried destination and left out when that
        // destination is dropped. Any other action is copied whole.
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo")) {
            auto goTo = QPDFObjectHandle::newDictionary();
            goTo.replaceKey("/S", QPDFObjectHandle::newName("/GoTo"));
            CarryDest(goTo, "/D", action.getKey("/D"));
            if (goTo.hasKey("/D"))
                item.dict.replaceKey("/A", goTo);
        } else if (action.isDictionary()) {
            item.dict.replaceKey("/A", CopyInto(m_out, m_in, action)); // web links and the like
        }
        for (const char* key : {"/C", "/F"})
            if (QPDFObjectHandle style = ValueOf(node, key); style.isArray() || style.isInteger())
                item.dict.replaceKey(key, CopyInto(m_out, m_in, style));
        QPDFObjectHandle count = ValueOf(node, "/Count");
        // An item counts as open only when its /Count is positive; a missing or non-integer count
        // means closed.
        item.open = count.isInteger() && count.getIntValue() > 0;
        std::vector<Item> kids = CopyChain(ValueOf(node, "/First"), depth + 1);
        SetCount(item, LinkChildren(item.dict, kids));
        return item;
    }

    // Bookmarks get explicit destinations: the check of the written file
    // then follows them without reading the whole name tree back.
    void CarryDest(QPDFObjectHandle target, const char* key, QPDFObjectHandle dest)
    {
        QPDFObjectHandle carried = m_dests.CarryExplicit(m_out, m_in, dest);
        // A null result means the destination led to no page of the input, so the key is left out
        // and counted in m_dropped.
        if (carried.isNull())
            ++m_dropped;
        else
            target.replaceKey(key, carried);
    }

    QPDF& m_out;
    QPDF& m_in;
    const InputDests& m_dests;
    std::set<QPDFObjGen> m_seen;
};

} // namespace

int OutlineBuilder::AddInput(QPDF& out, QPDF& in, const std::string& titleUtf8, QPDFObjectHandle firstPage,
                             const InputDests& dests)
{
    // The entry's `open` stays false, so SetCount gives it a negative /Count.
    Item entry;
    entry.dict = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    entry.dict.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(titleUtf8));
    entry.dict.replaceKey("/Dest", QPDFObjectHandle::newArray({firstPage, QPDFObjectHandle::newName("/Fit")}));
    InputOutline copier(out, in, dests);
    QPDFObjectHandle outlines = ValueOf(in.getRoot(), "/Outlines");
    if (outlines.isDictionary()) {
        std::vector<Item> kids = copier.CopyChain(ValueOf(outlines, "/First"), 1);
        // File entries start closed: with hundreds of files an open tree
        // would bury the file list under every file's own bookmarks.
        SetCount(entry, LinkChildren(entry.dict, kids));
    }
    m_top.push_back(entry.dict);
    // Only bookmarks copied through this input's copier are counted.
    return copier.m_dropped;
}

void OutlineBuilder::WriteTo(QPDF& out)
{
    if (m_top.empty())
        return;
    QPDFObjectHandle root = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Outlines"));
    std::vector<Item> items;
    items.reserve(m_top.size());
    for (auto& d : m_top)
        items.push_back({d, false, 0});
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(LinkChildren(root, items)));
    out.getRoot().replaceKey("/Outlines", root);
}
