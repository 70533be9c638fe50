#include "StructureMerger.h"

#include "DestCopier.h"
#include "DictValue.h"
#include "UniqueName.h"

#include <qpdf/QPDFNumberTreeObjectHelper.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace {

using OH = QPDFObjectHandle;

// Deeper element nesting than this is taken for a damaged tree.
constexpr int kMaxDepth = 512;

std::string Dashed(const std::string& name, unsigned k)
{
    return name + "-" + std::to_string(k);
}

// An object that holds a parent tree key: a page or XObject's /StructParents
// or an annotation or XObject's /StructParent.
struct KeyHolder {
    OH object;
    const char* key;
};

void CollectXObjectHolders(OH resources, std::set<QPDFObjGen>& seen, std::vector<KeyHolder>& holders)
{
    OH xobjects = resources.isDictionary() ? resources.getKey("/XObject") : OH::newNull();
    if (!xobjects.isDictionary())
        return;
    for (auto& [name, xobject] : xobjects.ditems()) {
        if (!xobject.isStream() || !seen.insert(xobject.getObjGen()).second)
            continue;
        OH dict = xobject.getDict();
        for (const char* key : {"/StructParents", "/StructParent"})
            if (dict.hasKey(key))
                holders.push_back({dict, key});
        CollectXObjectHolders(dict.getKey("/Resources"), seen, holders);
    }
}

// Every object of the pages that holds a parent tree key, each once.
std::vector<KeyHolder> KeyHolders(const std::vector<OH>& pages)
{
    std::vector<KeyHolder> holders;
    std::set<QPDFObjGen> seen;
    // hasKey() first: getKey() makes a described null for each key a page
    // lacks, and pages copied as stored keep their resources elsewhere.
    for (OH page : pages) {
        if (page.hasKey("/StructParents"))
            holders.push_back({page, "/StructParents"});
        OH annots = ValueOf(page, "/Annots");
        if (annots.isArray())
            for (OH& annot : annots.aitems())
                if (annot.isDictionary() && annot.hasKey("/StructParent") &&
                    (!annot.isIndirect() || seen.insert(annot.getObjGen()).second))
                    holders.push_back({annot, "/StructParent"});
        if (page.hasKey("/Resources"))
            CollectXObjectHolders(page.getKey("/Resources"), seen, holders);
    }
    return holders;
}

bool IsContentItem(OH kid)
{
    return kid.hasKey("/MCID") || kid.hasKey("/Obj") || kid.getKey("/Type").isNameAndEquals("/MCR") ||
           kid.getKey("/Type").isNameAndEquals("/OBJR");
}

// Looks through a structure tree for what a reader cannot follow: kids that
// are no elements or content items, elements without a type, an element
// inside itself, a parent tree that is no number tree.
class DamageFinder {
public:
    explicit DamageFinder(QPDF& in) : m_in(in) {}

    // `elementsRead`: the elements were read already, and found sound, as
    // they were taken to be copied as stored.
    std::optional<std::string> Find(OH root, bool elementsRead)
    {
        if (!root.isDictionary())
            return "its root is not a dictionary";
        if (OH parentTree = ValueOf(root, "/ParentTree"); !parentTree.isNull()) {
            if (!parentTree.isDictionary())
                return "its parent tree is not a number tree";
            try {
                QPDFNumberTreeObjectHelper tree(parentTree, m_in, false);
                for (auto it = tree.begin(); it != tree.end(); ++it) {
                }
            } catch (const std::exception&) {
                return "its parent tree is unreadable";
            }
        }
        if (elementsRead)
            return std::nullopt;
        return Kids(ValueOf(root, "/K"), 0);
    }

private:
    std::optional<std::string> Kids(OH kids, int depth)
    {
        if (!kids.isArray())
            return Kid(kids, depth);
        for (OH& kid : kids.aitems())
            if (std::optional<std::string> damage = Kid(kid, depth))
                return damage;
        return std::nullopt;
    }

    std::optional<std::string> Kid(OH kid, int depth)
    {
        if (kid.isNull() || kid.isInteger())
            return std::nullopt;
        if (!kid.isDictionary())
            return std::string("an element holds a ") + kid.getTypeName();
        if (IsContentItem(kid))
            return std::nullopt;
        if (!kid.getKey("/S").isName())
            return "an element has no type";
        if (depth > kMaxDepth)
            return "its elements nest too deeply";
        const QPDFObjGen og = kid.getObjGen();
        if (kid.isIndirect()) {
            if (m_path.count(og))
                return "an element contains itself";
            if (!m_done.insert(og).second)
                return std::nullopt;
            m_path.insert(og);
        }
        std::optional<std::string> damage = Kids(kid.getKey("/K"), depth + 1);
        m_path.erase(og);
        return damage;
    }

    QPDF& m_in;
    std::set<QPDFObjGen> m_path;
    std::set<QPDFObjGen> m_done;
};

// Calls `visit` once for every structure element below `kids` (a tree the
// DamageFinder passed).
void ForEachElement(OH kids, const std::function<void(OH)>& visit)
{
    std::vector<OH> pending{kids};
    std::set<QPDFObjGen> seen;
    while (!pending.empty()) {
        OH node = pending.back();
        pending.pop_back();
        if (node.isArray()) {
            for (OH& kid : node.aitems())
                pending.push_back(kid);
            continue;
        }
        if (!node.isDictionary() || IsContentItem(node) || (node.isIndirect() && !seen.insert(node.getObjGen()).second))
            continue;
        visit(node);
        pending.push_back(node.getKey("/K"));
    }
}

OH RenamedName(OH name, const std::map<std::string, std::string>& renames)
{
    if (!name.isName())
        return name;
    auto it = renames.find(name.getName());
    return it == renames.end() ? name : OH::newName(it->second);
}

// An element's /C: a class name or an array of names, each maybe followed by
// a revision number.
OH RenamedClasses(OH classes, const std::map<std::string, std::string>& renames)
{
    if (!classes.isArray())
        return RenamedName(classes, renames);
    std::vector<OH> items;
    for (OH& item : classes.aitems())
        items.push_back(RenamedName(item, renames));
    return OH::newArray(items);
}

// How many parent tree keys an input takes: past its highest key in use and
// its own /ParentTreeNextKey. Keys that are no numbers are dropped.
long long KeySpan(OH tree, const std::vector<std::pair<long long, OH>>& parentEntries,
                  const std::vector<KeyHolder>& holders)
{
    OH next = tree.getKey("/ParentTreeNextKey");
    long long span = next.isInteger() ? std::max(0LL, next.getIntValue()) : 0LL;
    for (const auto& [key, value] : parentEntries)
        span = std::max(span, key + 1);
    for (KeyHolder holder : holders) {
        OH key = holder.object.getKey(holder.key);
        if (key.isInteger() && key.getIntValue() >= 0)
            span = std::max(span, key.getIntValue() + 1);
        else
            holder.object.removeKey(holder.key);
    }
    return span;
}

// Copies a structure tree into the merged file. Its own objects (elements,
// their kids, attributes, the parent and ID trees) are copied here, each
// once; what the pages hold (the pages themselves, annotations, content
// streams) goes through libqpdf's copier, which copied it with the pages and
// gives those copies back. libqpdf's copier would take every element through
// two walks and a key set each, most of the time of merging tagged documents.
// Objects copied as stored (`raw`: elements, and content the tree refers to)
// are stand-ins, which libqpdf's copier copies for the raw copy to fill in.
class TreeCopier {
public:
    TreeCopier(QPDF& out, QPDF& in, const raw::RawInput* raw) : m_out(out), m_in(in), m_raw(raw) {}

    OH Copy(OH root)
    {
        OH copy = Value(root, 0);
        while (!m_pending.empty()) {
            auto [original, shell] = m_pending.back();
            m_pending.pop_back();
            m_out.replaceObject(shell.getObjGen(), Contents(original, 0));
        }
        return copy;
    }

private:
    // Objects of the tree itself: the rest are the pages' (a page, an
    // annotation, a stream, anything else with a type of its own).
    static bool OwnedByTree(OH object)
    {
        if (object.isArray())
            return true;
        if (!object.isDictionary() || object.isStream() || object.hasKey("/Subtype") || object.hasKey("/Parent"))
            return false;
        if (!object.hasKey("/Type"))
            return true;
        OH type = object.getKey("/Type");
        return type.isNameAndEquals("/StructElem") || type.isNameAndEquals("/StructTreeRoot") ||
               type.isNameAndEquals("/MCR") || type.isNameAndEquals("/OBJR") || type.isNameAndEquals("/Namespace");
    }

    OH Value(OH value, int depth)
    {
        if (!value.isIndirect())
            return Contents(value, depth);
        const QPDFObjGen og = value.getObjGen();
        if (auto it = m_copies.find(og); it != m_copies.end())
            return it->second;
        if ((m_raw && m_raw->IsCopiedAsStored(og)) || !OwnedByTree(value)) {
            OH copy = m_out.copyForeignObject(value);
            m_copies.emplace(og, copy);
            return copy;
        }
        // An empty shell first: elements refer to their parents and kids.
        OH shell = m_out.makeIndirectObject(value.isArray() ? OH::newArray() : OH::newDictionary());
        m_copies.emplace(og, shell);
        m_pending.emplace_back(value, shell);
        return shell;
    }

    // A copy of a value that is not an object of its own, or of the contents of one.
    OH Contents(OH value, int depth)
    {
        if (depth > kMaxDepth)
            throw std::runtime_error("its values nest too deeply");
        if (value.isArray()) {
            std::vector<OH> items = value.getArrayAsVector();
            for (OH& item : items)
                item = Value(item, depth + 1);
            return OH::newArray(items);
        }
        if (value.isDictionary()) {
            // As libqpdf's copier: a key whose value is null is left out.
            std::map<std::string, OH> items = value.getDictAsMap();
            for (auto it = items.begin(); it != items.end();) {
                if (it->second.isNull()) {
                    it = items.erase(it);
                    continue;
                }
                it->second = Value(it->second, depth + 1);
                ++it;
            }
            return OH::newDictionary(items);
        }
        if (std::optional<OH> plain = CloneDirect(value))
            return *plain;
        return CopyInto(m_out, m_in, value); // an operator or the like, as libqpdf copies it
    }

    QPDF& m_out;
    QPDF& m_in;
    const raw::RawInput* m_raw;
    std::map<QPDFObjGen, OH> m_copies;
    std::vector<std::pair<OH, OH>> m_pending;
};

bool IsTrue(OH value)
{
    return value.isBool() && value.getBoolValue();
}

bool SameValue(OH a, OH b)
{
    return a.unparseResolved() == b.unparseResolved();
}

} // namespace

std::optional<std::string> StructureMerger::AddInput(QPDF& out, QPDF& in, const std::vector<QPDFObjectHandle>& newPages,
                                                     const std::string& titleUtf8, raw::RawInput* rawInput)
{
    raw::RawInput* storedElements = rawInput && rawInput->StructureAsStored() ? rawInput : nullptr;
    OH catalog = in.getRoot();
    if (m_inputs++ == 0 && catalog.getKey("/Lang").isString())
        m_lang = catalog.getKey("/Lang").shallowCopy();
    OH markInfo = catalog.getKey("/MarkInfo");
    if (markInfo.isDictionary()) {
        m_anyMarkInfo = true;
        m_suspects = m_suspects || IsTrue(markInfo.getKey("/Suspects"));
        m_userProperties = m_userProperties || IsTrue(markInfo.getKey("/UserProperties"));
    }
    const bool marked = markInfo.isDictionary() && IsTrue(markInfo.getKey("/Marked"));

    const std::vector<KeyHolder> holders = KeyHolders(newPages);
    // Keys that belong to no merged tree would point into another input's.
    auto dropKeys = [&] {
        for (KeyHolder holder : holders)
            holder.object.removeKey(holder.key);
        if (storedElements)
            storedElements->MoveStructParents(std::nullopt);
    };
    OH inRoot = catalog.getKey("/StructTreeRoot");
    if (inRoot.isNull()) {
        dropKeys();
        m_allMarked = m_allMarked && marked;
        return std::nullopt;
    }
    m_anyMarkInfo = true;
    std::optional<std::string> damage = DamageFinder(in).Find(inRoot, storedElements != nullptr);
    OH tree;
    std::vector<std::pair<long long, OH>> parentEntries;
    if (!damage) {
        try {
            tree = TreeCopier(out, in, rawInput).Copy(inRoot);
            if (OH parentTree = tree.getKey("/ParentTree"); parentTree.isDictionary())
                for (const auto& [key, value] : QPDFNumberTreeObjectHelper(parentTree, out, false))
                    parentEntries.emplace_back(key, value);
        } catch (const std::exception& e) {
            damage = std::string("unreadable: ") + e.what();
        }
    }
    if (damage) {
        dropKeys();
        m_allMarked = false;
        return "structure tree is damaged (" + *damage + "): merged without tags";
    }
    m_allMarked = m_allMarked && marked;

    // This input's keys follow the previous inputs' keys.
    const long long offset = m_nextKey;
    m_nextKey += KeySpan(tree, parentEntries, holders);
    if (storedElements) {
        for (long long key : storedElements->StructParents())
            m_nextKey = std::max(m_nextKey, offset + key + 1);
        storedElements->MoveStructParents(offset);
    }
    for (KeyHolder holder : holders)
        if (holder.object.hasKey(holder.key))
            holder.object.replaceKey(holder.key, OH::newInteger(holder.object.getKey(holder.key).getIntValue() + offset));
    for (const auto& [key, value] : parentEntries)
        if (key >= 0)
            m_parentTree.emplace_back(key + offset, value);

    std::vector<std::string> ownRoles;
    const Renames roles = MergeMap(tree.getKey("/RoleMap"), m_roleMap, m_roles, &ownRoles);
    const Renames classes = MergeMap(tree.getKey("/ClassMap"), m_classMap, m_classes);
    // A role may map to another of the input's roles, which may be renamed.
    for (const std::string& role : ownRoles)
        m_roleMap[role] = RenamedName(m_roleMap[role], roles);
    if (!roles.empty() || !classes.empty())
        ForEachElement(tree.getKey("/K"), [&](OH element) {
            element.replaceKey("/S", RenamedName(element.getKey("/S"), roles));
            if (element.hasKey("/C"))
                element.replaceKey("/C", RenamedClasses(element.getKey("/C"), classes));
        });
    MergeIds(tree.getKey("/IDTree"));
    if (OH namespaces = tree.getKey("/Namespaces"); namespaces.isArray())
        for (OH& ns : namespaces.aitems())
            m_namespaces.push_back(ns);
    m_parts.push_back(MakePart(out, in, tree, titleUtf8, storedElements));
    return std::nullopt;
}

bool StructureMerger::KeepsElementsOf(QPDFObjectHandle root) const
{
    auto renamesNone = [](OH map, const std::map<std::string, OH>& merged) {
        if (map.isNull())
            return true;
        if (!map.isDictionary())
            return false;
        for (auto& [key, value] : map.ditems())
            if (auto it = merged.find(key); it != merged.end() && !SameValue(it->second, value))
                return false;
        return true;
    };
    return root.isDictionary() && !root.hasKey("/IDTree") && !root.hasKey("/Namespaces") &&
           renamesNone(root.getKey("/RoleMap"), m_roleMap) && renamesNone(root.getKey("/ClassMap"), m_classMap);
}

StructureMerger::Renames StructureMerger::MergeMap(QPDFObjectHandle map, std::map<std::string, QPDFObjectHandle>& merged,
                                                   std::set<std::string>& used, std::vector<std::string>* added)
{
    Renames renames;
    if (!map.isDictionary())
        return renames;
    for (auto& [key, value] : map.ditems()) {
        auto it = merged.find(key);
        if (it == merged.end()) {
            used.insert(key);
            merged.emplace(key, value);
            if (added)
                added->push_back(key);
        } else if (!SameValue(it->second, value)) {
            const std::string to = ClaimUniqueName(used, key, Dashed);
            renames.emplace(key, to);
            merged.emplace(to, value);
            if (added)
                added->push_back(to);
        }
    }
    return renames;
}

void StructureMerger::MergeIds(QPDFObjectHandle idTree)
{
    if (!idTree.isDictionary())
        return;
    WalkNameTree(idTree, [&](const std::string& id, OH element) {
        const std::string claimed = ClaimUniqueName(m_idNames, id, Dashed);
        if (claimed != id && element.isDictionary())
            element.replaceKey("/ID", OH::newString(claimed));
        m_ids.emplace_back(claimed, element);
    });
}

QPDFObjectHandle StructureMerger::MakePart(QPDF& out, QPDF& in, QPDFObjectHandle tree, const std::string& titleUtf8,
                                           raw::RawInput* storedElements)
{
    if (!m_root.isInitialized()) {
        m_root = out.makeIndirectObject(OH::newDictionary());
        m_document = out.makeIndirectObject(OH::newDictionary());
    }
    OH part = out.makeIndirectObject(OH::newDictionary());
    part.replaceKey("/Type", OH::newName("/StructElem"));
    part.replaceKey("/S", OH::newName("/Part"));
    part.replaceKey("/P", m_document);
    part.replaceKey("/T", OH::newUnicodeString(titleUtf8));
    if (OH lang = ValueOf(in.getRoot(), "/Lang"); lang.isString())
        part.replaceKey("/Lang", OH::newString(lang.getStringValue()));
    OH kids = tree.getKey("/K");
    // An element copied as stored is an empty array until it is written.
    const bool oneKid = storedElements ? kids.isIndirect() : !kids.isArray();
    std::vector<OH> items = oneKid ? std::vector<OH>{kids} : kids.getArrayAsVector();
    if (storedElements) {
        // Each a copy of an element of its own, written as stored (the
        // input's elements were taken so): /P is written in there.
        storedElements->SetStructureParent(part.getObjGen());
    } else {
        items.erase(std::remove_if(items.begin(), items.end(), [](OH& kid) { return !kid.isDictionary(); }),
                    items.end());
        for (OH& kid : items)
            kid.replaceKey("/P", part);
    }
    part.replaceKey("/K", OH::newArray(items));
    return part;
}

void StructureMerger::WriteTo(QPDF& out)
{
    OH catalog = out.getRoot();
    if (m_lang)
        catalog.replaceKey("/Lang", *m_lang);
    if (m_anyMarkInfo) {
        auto markInfo = OH::newDictionary();
        markInfo.replaceKey("/Marked", OH::newBool(m_allMarked));
        if (m_suspects)
            markInfo.replaceKey("/Suspects", OH::newBool(true));
        if (m_userProperties)
            markInfo.replaceKey("/UserProperties", OH::newBool(true));
        catalog.replaceKey("/MarkInfo", markInfo);
    }
    if (m_parts.empty())
        return;
    // Built whole: libqpdf's helper, inserting key by key, took a
    // fifteenth of the time of merging tagged documents.
    QPDFObjectHandle parentTree = MakeNumberTree(out, std::move(m_parentTree));
    m_root.replaceKey("/Type", OH::newName("/StructTreeRoot"));
    // Readers expect one element at the top.
    m_document.replaceKey("/Type", OH::newName("/StructElem"));
    m_document.replaceKey("/S", OH::newName("/Document"));
    m_document.replaceKey("/P", m_root);
    m_document.replaceKey("/K", OH::newArray(m_parts));
    m_root.replaceKey("/K", m_document);
    m_root.replaceKey("/ParentTree", parentTree);
    m_root.replaceKey("/ParentTreeNextKey", OH::newInteger(m_nextKey));
    const std::pair<const char*, const std::map<std::string, OH>*> maps[] = {{"/RoleMap", &m_roleMap},
                                                                             {"/ClassMap", &m_classMap}};
    for (const auto& [key, entries] : maps) {
        if (entries->empty())
            continue;
        auto map = OH::newDictionary();
        for (const auto& [name, value] : *entries)
            map.replaceKey(name, value);
        m_root.replaceKey(key, map);
    }
    if (!m_ids.empty())
        m_root.replaceKey("/IDTree", MakeNameTree(out, m_ids));
    if (!m_namespaces.empty())
        m_root.replaceKey("/Namespaces", OH::newArray(m_namespaces));
    catalog.replaceKey("/StructTreeRoot", m_root);
}
