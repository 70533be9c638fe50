#include "RawInput.h"

#include "PooledFileSource.h"
#include "StoredValueParser.h"

#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>

// Header only: the fast digest is inlined where it is used.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <stdexcept>

namespace raw {

namespace {

unsigned long long Key(QPDFObjGen og)
{
    return (static_cast<unsigned long long>(static_cast<unsigned>(og.getObj())) << 32) |
           static_cast<unsigned>(og.getGen());
}

// Frees what the containers hold. `c = {}` would take the initializer-list
// assignment, which empties a container but keeps its buffer: a vector's
// capacity, a hash table's buckets (a megabyte an input at the largest
// merges, and most of what each of thousands of small inputs kept).
template <class... Containers>
void Release(Containers&... containers)
{
    (Containers().swap(containers), ...);
}

// In pairs sorted by their first member: the second member of the pair
// whose first is `key`, or null.
template <class Pairs, class Key>
auto* FindSorted(Pairs& pairs, const Key& key)
{
    const auto found = std::lower_bound(pairs.begin(), pairs.end(), key,
                                        [](const auto& pair, const Key& k) { return pair.first < k; });
    return found != pairs.end() && found->first == key ? &found->second : nullptr;
}

// Objects of these kinds are read or changed by the merge's other parts,
// which need them in libqpdf's model.
bool StaysParsed(const Scan& scan)
{
    const TopEntry* type = scan.Find("/Type");
    if (!type)
        return false;
    static const std::set<std::string_view> kinds = {"/Page",    "/Pages",      "/Catalog",        "/Annot",
                                                     "/OCG",     "/OCMD",       "/StructElem",     "/StructTreeRoot",
                                                     "/Outlines", "/Sig",       "/EmbeddedFile",   "/Filespec",
                                                     "/ObjStm",   "/XRef"};
    return kinds.count(type->value) > 0;
}

// The largest object body read whole while looking for its end.
constexpr size_t kMaxBody = size_t(256) << 20;

bool StartsWith(std::string_view text, size_t at, std::string_view word)
{
    return text.substr(at, word.size()) == word;
}

} // namespace

void ForEachReferenceInside(QPDFObjectHandle object, const std::function<void(QPDFObjectHandle)>& found)
{
    auto visit = [&](QPDFObjectHandle item) {
        if (item.isIndirect())
            found(item);
        else
            ForEachReferenceInside(item, found);
    };
    if (object.isStream()) {
        visit(object.getDict());
    } else if (object.isArray()) {
        // One copy of the items: each step of aitems() checks the type again.
        for (const QPDFObjectHandle& item : object.getArrayAsVector())
            visit(item);
    } else if (object.isDictionary()) {
        // One copy of the entries: iterating ditems() builds the set of keys
        // and looks each one up again.
        for (const auto& [key, item] : object.getDictAsMap())
            visit(item);
    }
}

ObjectReader::ObjectReader(PooledFileSource& source, const std::map<int, ObjectStreamPlace>& streams)
    : m_source(source)
    , m_streams(streams)
{
}

std::string ObjectReader::ReadAt(qpdf_offset_t offset, size_t length)
{
    return m_source.ReadRange(offset, length);
}

bool ObjectReader::ReadObject(QPDFObjGen og, qpdf_offset_t offset, std::string& text, size_t& bodyBegin, Scan& scan)
{
    for (size_t window = 1024;; window *= 4) {
        text = ReadAt(offset, window);
        const std::optional<ObjectHeader> header = ReadObjectHeader(text);
        if (!header || header->og != og)
            return false; // the table does not point at the object
        bodyBegin = header->bodyBegin;
        scan = ScanValue(std::string_view(text).substr(bodyBegin));
        if (scan.stop != Scan::Stop::EndOfText || text.size() < window)
            return true;
        if (window >= kMaxBody)
            return false;
    }
}

const std::string& ObjectReader::ObjectStreamData(int number)
{
    if (const auto inflated = m_inflated.find(number); inflated != m_inflated.end())
        return inflated->second;
    const auto place = m_streams.find(number);
    if (place == m_streams.end())
        throw std::runtime_error("object stream " + std::to_string(number) + " not indexed");
    const std::string compressed = ReadAt(place->second.dataOffset, place->second.dataLength);
    if (compressed.size() != place->second.dataLength)
        throw std::runtime_error("object stream " + std::to_string(number) + " is cut short");
    Pl_Buffer inflated("object stream");
    Pl_Flate inflate("inflate", &inflated, Pl_Flate::a_inflate);
    inflate.write(reinterpret_cast<const unsigned char*>(compressed.data()), compressed.size());
    inflate.finish();
    std::shared_ptr<Buffer> data = inflated.getBufferSharedPointer();
    return m_inflated[number].assign(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::string ObjectReader::Body(const Location& where)
{
    if (where.objectStream == 0)
        return ReadAt(where.bodyOffset, where.bodyLength);
    const std::string& data = ObjectStreamData(where.objectStream);
    if (static_cast<size_t>(where.bodyOffset) + where.bodyLength > data.size())
        throw std::runtime_error("object stream " + std::to_string(where.objectStream) + " changed");
    return data.substr(static_cast<size_t>(where.bodyOffset), where.bodyLength);
}

RawInput::RawInput(QPDF& in, std::shared_ptr<PooledFileSource> source,
                   const std::map<QPDFObjGen, std::pair<int, int>>& packed)
    : m_in(in)
    , m_source(std::move(source))
    , m_work(std::make_unique<Work>(*m_source, m_streams))
{
    const std::map<QPDFObjGen, QPDFXRefEntry> table = m_in.getXRefTable();
    m_work->xref.reserve(table.size());
    for (const auto& [og, entry] : table) {
        XRef x;
        x.type = entry.getType();
        if (x.type == 1) {
            x.offset = entry.getOffset();
        } else if (x.type == 2) {
            x.stream = entry.getObjStreamNumber();
            x.index = entry.getObjStreamIndex();
        }
        m_work->xref.emplace_back(og, x); // in order: the table is a sorted map
    }
    // Read, like a reader, from where they are packed.
    std::vector<std::pair<QPDFObjGen, XRef>> unlisted;
    for (const auto& [og, where] : packed) {
        const XRef x{2, 0, where.first, where.second};
        if (XRef* listed = FindSorted(m_work->xref, og))
            *listed = x;
        else
            unlisted.emplace_back(og, x);
    }
    if (!unlisted.empty()) {
        m_work->xref.insert(m_work->xref.end(), unlisted.begin(), unlisted.end());
        std::sort(m_work->xref.begin(), m_work->xref.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
}

const RawInput::XRef* RawInput::FindXRef(QPDFObjGen og) const
{
    return FindSorted(m_work->xref, og);
}

RawInput::~RawInput() = default;

std::optional<QPDFObjGen> RawInput::CopyOf(QPDFObjGen source) const
{
    const unsigned long long key = Key(source);
    if (m_work) {
        const auto found = m_work->copies.find(key);
        if (found == m_work->copies.end())
            return std::nullopt;
        return found->second;
    }
    if (const QPDFObjGen* copy = FindSorted(m_settledCopies, key))
        return *copy;
    return std::nullopt;
}

// Queues what the page's data refers to: all of it for a page taken with
// the tree (TakePages); else what its /Contents, /Resources and /Thumb refer
// to, read from the page's stored bytes where it has the key itself: walking
// a direct value's parsed dictionary (a page's own resources) makes libqpdf
// read every object it names, the fonts and images this path leaves
// unparsed. An inherited value is walked parsed.
void RawInput::StartFromPage(QPDFObjectHandle page, std::vector<QPDFObjGen>& queue)
{
    if (const auto taken = m_work->pageDataOf.find(Key(page.getObjGen())); taken != m_work->pageDataOf.end()) {
        for (const Reference& r : m_pageData[taken->second].references)
            queue.push_back(r.og);
        return;
    }
    Location where;
    Scan stored;
    std::string text;
    const XRef* entry = FindXRef(page.getObjGen());
    const bool lexical = entry && (entry->type == 1 || entry->type == 2) &&
                         ReadStored(page.getObjGen(), *entry, where, stored, text) && !stored.top.empty();
    auto start = [&](QPDFObjectHandle value) { queue.push_back(value.getObjGen()); };
    for (const char* key : {"/Contents", "/Resources", "/Thumb"}) {
        if (const TopEntry* own = lexical ? stored.Find(key) : nullptr) {
            for (const Reference& r : ScanValue(own->value).references)
                queue.push_back(r.og);
            continue;
        }
        QPDFObjectHandle value = page.getKey(key);
        if (value.isIndirect())
            start(value);
        else
            ForEachReferenceInside(value, start);
    }
}

// The page's link annotations that can be copied as stored: those whose
// destination, in /Dest or in a GoTo action, is a page of this input
// (renumbered like any reference) or a name (replaced by the name the merged
// file gives it, CarryLinkDests), and web links. An action of its own object
// is copied as stored too, or written into the link when a bookmark uses it
// (InlinedAction). Other annotations, and links that do anything else, stay
// with libqpdf.
void RawInput::TakeLinks(QPDFObjectHandle page, std::vector<QPDFObjGen>& queue)
{
    QPDFObjectHandle annots = page.getKey("/Annots");
    ParseAsStored(annots);
    if (!annots.isArray())
        return;
    for (QPDFObjectHandle annot : annots.aitems())
        if (annot.isIndirect() && !m_work->seen.count(Key(annot.getObjGen())))
            TakeLink(annot.getObjGen(), queue);
}

// A stored object's text, read to decide whether to copy it as stored.
struct RawInput::StoredObject {
    Location where;
    Scan scan;
    std::string text;
    size_t bodyBegin = 0; // where its body begins in `text`

    // The place of `value`, a view into `text`, in the body.
    NamedDestSite Site(std::string_view value) const
    {
        const size_t begin = static_cast<size_t>(value.data() - text.data()) - bodyBegin;
        return {0, begin, begin + value.size(), std::string(value)};
    }

    std::string_view Body() const { return std::string_view(text).substr(bodyBegin, where.bodyLength); }
};

std::optional<RawInput::StoredObject> RawInput::ReadValue(QPDFObjGen og)
{
    const XRef* entry = FindXRef(og);
    if (!entry || (entry->type != 1 && entry->type != 2))
        return std::nullopt;
    StoredObject object;
    qpdf_offset_t textAt = 0;
    if (!ReadStored(og, *entry, object.where, object.scan, object.text, &textAt) ||
        object.where.dataOffset >= 0)
        return std::nullopt;
    object.bodyBegin = static_cast<size_t>(object.where.bodyOffset - textAt);
    return object;
}

std::optional<RawInput::StoredObject> RawInput::ReadDictionary(QPDFObjGen og, bool structKeysAllowed)
{
    std::optional<StoredObject> object = ReadValue(og);
    if (!object || object->scan.top.empty() || (object->scan.structParentKey && !structKeysAllowed))
        return std::nullopt;
    return object;
}

// Whether the destination `dest` of `object` can be copied as stored: a page
// of this input, or a name (recorded in `sites`).
bool RawInput::FollowableDest(const StoredObject& object, const TopEntry& dest, std::vector<NamedDestSite>& sites)
{
    const std::string_view value = dest.value;
    if (dest.reference)
        return false;
    if (value == "null")
        return true;
    if (value.substr(0, 1) == "[") {
        const Scan explicitDest = ScanValue(value);
        return explicitDest.sound && !explicitDest.references.empty() &&
               explicitDest.references.front().begin == SkipSpace(value, 1) &&
               m_work->pages.count(Key(explicitDest.references.front().og));
    }
    if (value.substr(0, 1) == "/" || value.substr(0, 1) == "(" ||
        (value.substr(0, 1) == "<" && value.substr(0, 2) != "<<")) {
        sites.push_back(object.Site(value));
        return true;
    }
    return false;
}

// Whether the action dictionary `action` (its values views into `object`'s
// text) can be copied as stored: a GoTo action to a followable destination,
// or a web link whose address the merge leaves as it is.
bool RawInput::FollowableAction(const StoredObject& object, const Scan& action, std::vector<NamedDestSite>& sites)
{
    auto only = [&](std::initializer_list<std::string_view> keys) {
        return std::all_of(action.top.begin(), action.top.end(), [&](const TopEntry& e) {
            return std::find(keys.begin(), keys.end(), e.key) != keys.end();
        });
    };
    const TopEntry* kind = action.Find("/S");
    if (!action.sound || !kind)
        return false;
    if (kind->value == "/GoTo") {
        const TopEntry* dest = action.Find("/D");
        return only({"/S", "/D", "/Type"}) && dest && FollowableDest(object, *dest, sites);
    }
    if (kind->value == "/URI") {
        const TopEntry* address = action.Find("/URI");
        return m_urisAsStored && only({"/S", "/URI", "/Type", "/IsMap"}) && address && !address->reference;
    }
    return false;
}

// An action of its own object: whether it is, or now is, copied as stored.
bool RawInput::TakeAction(QPDFObjGen og, std::vector<QPDFObjGen>& queue)
{
    if (const auto seen = m_work->seen.find(Key(og)); seen != m_work->seen.end())
        return seen->second;
    std::vector<NamedDestSite> sites;
    const std::optional<StoredObject> action = ReadDictionary(og);
    if (!action || !FollowableAction(*action, action->scan, sites)) {
        m_work->seen.emplace(Key(og), false);
        return false;
    }
    AddSites(Register(action->where, action->scan.references, action->scan.references, std::string(), queue), sites);
    return true;
}

// An action of its own object that a bookmark uses stays with libqpdf, which
// the outline merge reads. A link to it is still copied as stored, with the
// action written into the link in place of the reference, as the libqpdf
// path does when it changes the link's destination; only for an action with
// no name to carry (a page of this input, a web link). The text to write in,
// its references renumbered like the link's; nothing when that cannot be done.
std::optional<Patch> RawInput::InlinedAction(QPDFObjGen og)
{
    if (const auto known = m_work->inlinedActions.find(Key(og)); known != m_work->inlinedActions.end())
        return known->second;
    std::optional<Patch> inlined;
    std::vector<NamedDestSite> names;
    const std::optional<StoredObject> action = ReadDictionary(og);
    if (action && FollowableAction(*action, action->scan, names) && names.empty()) {
        const std::string_view body = std::string_view(action->text).substr(action->bodyBegin, action->where.bodyLength);
        const size_t from = SkipSpace(body, 0);
        // Ended by a line end: the body may end in a comment.
        inlined = Patch{0, 0, std::string(body.substr(from)) + "\n", action->scan.references};
        for (Reference& r : inlined->references) {
            r.begin -= from;
            r.end -= from;
        }
    }
    m_work->inlinedActions.emplace(Key(og), inlined);
    return inlined;
}

// A tagged link's parent tree key (/StructParent), when its structure is
// copied as stored too: its place in the link's body, or nothing when the
// link has none. Only a key of the link's own, written once, as a number.
std::optional<RawInput::KeySite> RawInput::StructParentSite(const StoredObject& link, bool& plain)
{
    plain = true;
    if (!link.scan.structParentKey)
        return std::nullopt;
    const std::string_view body = link.Body();
    const TopEntry* key = link.scan.Find("/StructParent");
    std::optional<long long> value = key && !key->reference ? ParseCount(key->value) : std::nullopt;
    const size_t first = body.find("/StructParent");
    plain = m_work->elementsRead && value && first != std::string_view::npos &&
            body.find("/StructParent", first + 1) == std::string_view::npos;
    if (!plain)
        return std::nullopt;
    const NamedDestSite place = link.Site(key->value);
    return KeySite{0, place.begin, place.end, *value};
}

void RawInput::TakeLink(QPDFObjGen og, std::vector<QPDFObjGen>& queue)
{
    std::vector<NamedDestSite> sites;
    std::optional<Patch> inlined;
    const std::optional<StoredObject> link = ReadDictionary(og, true);
    bool plainKey = true;
    const std::optional<KeySite> key = link ? StructParentSite(*link, plainKey) : std::nullopt;
    const TopEntry* subtype = link ? link->scan.Find("/Subtype") : nullptr;
    const TopEntry* dest = subtype ? link->scan.Find("/Dest") : nullptr;
    const TopEntry* action = subtype ? link->scan.Find("/A") : nullptr;
    auto followableAction = [&] {
        if (!action->reference)
            return action->value.substr(0, 2) == "<<" && FollowableAction(*link, ScanValue(action->value), sites);
        if (TakeAction(*action->reference, queue))
            return true;
        inlined = InlinedAction(*action->reference);
        return inlined.has_value();
    };
    if (!subtype || subtype->value != "/Link" || !plainKey || (dest && !FollowableDest(*link, *dest, sites)) ||
        (action && !followableAction())) {
        m_work->seen.emplace(Key(og), false);
        return;
    }
    std::vector<Reference> references = link->scan.references;
    if (inlined) {
        const NamedDestSite place = link->Site(action->value);
        inlined->begin = place.begin;
        inlined->end = place.end;
        references.erase(std::remove_if(references.begin(), references.end(),
                                        [&](const Reference& r) { return r.begin >= place.begin && r.end <= place.end; }),
                         references.end());
        references.insert(references.end(), inlined->references.begin(), inlined->references.end());
    }
    const size_t index = Register(link->where, references, link->scan.references, std::string(), queue);
    if (inlined)
        m_patches[index].push_back(std::move(*inlined));
    if (key) {
        m_keySites.push_back(*key);
        m_keySites.back().object = index;
    }
    AddSites(index, sites);
}

void RawInput::MoveStructParents(std::optional<long long> offset)
{
    for (const KeySite& site : m_keySites)
        m_patches[site.object].push_back(
            {site.begin, site.end, offset ? std::to_string(site.key + *offset) : std::string("null"), {}});
    Release(m_keySites);
}

void RawInput::AddSites(size_t object, std::vector<NamedDestSite>& sites)
{
    for (NamedDestSite& site : sites) {
        site.object = object;
        m_work->namedSites.push_back(std::move(site));
    }
}

void RawInput::CarryLinkDests(const std::function<QPDFObjectHandle(QPDFObjectHandle)>& carry)
{
    for (const NamedDestSite& site : m_work->namedSites) {
        QPDFObjectHandle carried = QPDFObjectHandle::newNull();
        try {
            carried = carry(ParseValue(m_in, site.written));
        } catch (const std::exception&) {
        }
        m_patches[site.object].push_back({site.begin, site.end, carried.isNull() ? "null" : carried.unparse(), {}});
    }
    Release(m_work->namedSites);
}

const std::vector<Patch>* RawInput::PatchesOf(size_t index) const
{
    const auto found = m_patches.find(index);
    return found == m_patches.end() ? nullptr : &found->second;
}

namespace {

// A page's keys that hold only what is drawn on it (and what a reader shows
// of the page alone): copied as stored. The inheritable ones are taken from
// the tree's nodes for a page that lacks them.
bool IsPageData(std::string_view key)
{
    static constexpr std::string_view keys[] = {
        "/Contents", "/Resources", "/MediaBox", "/CropBox",      "/BleedBox", "/TrimBox",
        "/ArtBox",   "/Rotate",    "/Thumb",    "/Group",        "/UserUnit", "/LastModified",
        "/Metadata", "/PieceInfo", "/Trans",    "/BoxColorInfo", "/Dur"};
    return std::find(std::begin(keys), std::end(keys), key) != std::end(keys);
}

constexpr const char* kInheritable[] = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
constexpr int kMaxPageTreeDepth = 64;
// As the structure merge's limit: a deeper tree is taken for a damaged one.
constexpr int kMaxStructureDepth = 512;

// The references of a scan whose text begins at `base` that lie in `value`
// (a view into that text), counted from the start of `value`.
std::vector<Reference> ReferencesIn(const std::vector<Reference>& references, const char* base, std::string_view value)
{
    const size_t begin = static_cast<size_t>(value.data() - base), end = begin + value.size();
    std::vector<Reference> found;
    for (const Reference& r : references)
        if (r.begin >= begin && r.end <= end)
            found.push_back({r.begin - begin, r.end - begin, r.og});
    return found;
}

// The references of `array` (`references`, counted from its start), when it
// holds nothing else, or (`countsToo`) nothing else but non-negative
// integers, as most structure elements' kids.
std::optional<std::vector<QPDFObjGen>> ListedReferences(std::string_view array,
                                                        const std::vector<Reference>& references, bool countsToo)
{
    if (array.substr(0, 1) != "[")
        return std::nullopt;
    std::vector<QPDFObjGen> found;
    auto next = references.begin();
    size_t at = SkipSpace(array, 1);
    while (at < array.size() && array[at] != ']') {
        if (next != references.end() && next->begin == at) {
            found.push_back(next->og);
            at = next++->end;
        } else {
            size_t end = at;
            while (countsToo && end < array.size() && array[end] >= '0' && array[end] <= '9')
                ++end;
            if (end == at || (end < array.size() && IsRegular(array[end])))
                return std::nullopt;
            at = end;
        }
        at = SkipSpace(array, at);
    }
    if (at >= array.size() || next != references.end() || SkipSpace(array, at + 1) != array.size())
        return std::nullopt;
    return found;
}

} // namespace

// A stored value: its text and where its references are in it.
struct RawInput::StoredValue {
    std::string text;
    std::vector<Reference> references;
};

struct RawInput::PageNode {
    QPDFObjGen og;
    QPDFObjectHandle standIn;
};

bool RawInput::TakePages()
{
    std::vector<PageNode> nodes;
    try {
        ParseAsStored(m_in.getTrailer().getKey("/Root"), StoredKind::Catalog);
        QPDFObjectHandle tree = m_in.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> seen;
        size_t leaves = 0;
        if (!tree.isIndirect() || !TakePageNode(tree.getObjGen(), QPDFObjectHandle(), {}, 0, nodes, seen, leaves) ||
            leaves == 0) {
            m_pageData.clear();
            return false;
        }
    } catch (const std::exception&) {
        m_pageData.clear();
        return false;
    }
    for (const PageNode& node : nodes)
        m_in.replaceObject(node.og, node.standIn);
    for (size_t i = 0; i < m_pageData.size(); ++i)
        m_work->pageDataOf.emplace(Key(m_pageData[i].page), i);
    return true;
}

// Reads node `og` of the page tree and, below it, its kids; `inherited`: the
// inheritable values of the nodes above, as stored. Adds each node's and
// page's stand-in to `nodes`, counts the pages in `leaves`.
bool RawInput::TakePageNode(QPDFObjGen og, QPDFObjectHandle parent, const std::map<std::string, StoredValue>& inherited,
                            int depth, std::vector<PageNode>& nodes, std::set<QPDFObjGen>& seen, size_t& leaves)
{
    if (depth > kMaxPageTreeDepth || !seen.insert(og).second)
        return false;
    const std::optional<StoredObject> node = ReadDictionary(og, true);
    if (!node)
        return false;
    const TopEntry* type = node->scan.Find("/Type");
    const TopEntry* kids = node->scan.Find("/Kids");
    if (type && type->value == "/Page" && !kids) {
        std::optional<QPDFObjectHandle> standIn = PageStandIn(og, *node, parent, inherited);
        if (!standIn)
            return false;
        nodes.push_back({og, *standIn});
        ++leaves;
        return true;
    }
    if (!type || type->value != "/Pages" || !kids || kids->reference)
        return false;
    const char* base = node->text.data() + node->bodyBegin;
    const std::vector<Reference> kidList = ReferencesIn(node->scan.references, base, kids->value);
    if (!ListedReferences(kids->value, kidList, false))
        return false;
    std::map<std::string, StoredValue> passed = inherited;
    for (const char* key : kInheritable)
        if (const TopEntry* own = node->scan.Find(key))
            passed[key] = {std::string(own->value), ReferencesIn(node->scan.references, base, own->value)};
    const size_t at = nodes.size();
    nodes.push_back({og, QPDFObjectHandle()});
    const QPDFObjectHandle self = m_in.getObjectByObjGen(og);
    const size_t before = leaves;
    std::vector<QPDFObjectHandle> kidHandles;
    for (const Reference& kid : kidList) {
        kidHandles.push_back(m_in.getObjectByObjGen(kid.og));
        if (!TakePageNode(kid.og, self, passed, depth + 1, nodes, seen, leaves))
            return false;
    }
    std::map<std::string, QPDFObjectHandle> keys = {
        {"/Type", QPDFObjectHandle::newName("/Pages")},
        {"/Kids", QPDFObjectHandle::newArray(kidHandles)},
        {"/Count", QPDFObjectHandle::newInteger(static_cast<long long>(leaves - before))}};
    if (parent.isInitialized())
        keys.emplace("/Parent", parent);
    nodes[at].standIn = QPDFObjectHandle::newDictionary(keys);
    return true;
}

// A page's value that stays with libqpdf, as libqpdf would read it, made
// directly: libqpdf's parser costs many times more.
QPDFObjectHandle RawInput::ParsedValue(const TopEntry& entry)
{
    return entry.reference ? m_in.getObjectByObjGen(*entry.reference) : ParseValue(m_in, entry.value);
}

// The page as libqpdf is shown it: its keys that are not page data, parsed,
// and the references of its page data (which is kept in m_pageData).
std::optional<QPDFObjectHandle> RawInput::PageStandIn(QPDFObjGen og, const StoredObject& page,
                                                      QPDFObjectHandle parent,
                                                      const std::map<std::string, StoredValue>& inherited)
{
    // Built whole: replaceKey() would resolve each value (the parent, the
    // annotations) to see whether it is null, reading what this avoids.
    std::map<std::string, QPDFObjectHandle> standIn;
    std::string data = "<<";
    std::vector<Reference> dataReferences;
    auto addData = [&](std::string_view key, std::string_view value, const std::vector<Reference>& references) {
        data.append(" ").append(key).append(" ");
        for (const Reference& r : references)
            dataReferences.push_back({r.begin + data.size(), r.end + data.size(), r.og});
        data.append(value);
    };
    if (!page.scan.KeysOnce())
        return std::nullopt; // a key twice: readers differ on which one counts
    const char* base = page.text.data() + page.bodyBegin;
    for (const TopEntry& entry : page.scan.top) {
        if (entry.key == "/Type" || entry.key == "/Parent")
            continue;
        if (IsPageData(entry.key))
            addData(entry.key, entry.value, ReferencesIn(page.scan.references, base, entry.value));
        else
            standIn[entry.key] = ParsedValue(entry);
    }
    for (const auto& [key, value] : inherited)
        if (!page.scan.Find(key))
            addData(key, value.text, value.references);
    data.append(" >>");
    standIn["/Type"] = QPDFObjectHandle::newName("/Page");
    standIn["/Parent"] = parent;
    m_pageData.push_back({og, std::move(data), std::move(dataReferences), QPDFObjGen()});
    return QPDFObjectHandle::newDictionary(standIn);
}

// Whether an object of `kind` is made from its stored text (ParseAsStored).
bool RawInput::MadeFromStored(StoredKind kind, const Scan& scan)
{
    const TopEntry* type = scan.Find("/Type");
    const std::string_view typeName = type ? std::string_view(type->value) : std::string_view();
    switch (kind) {
    case StoredKind::Catalog:
        return typeName == "/Catalog";
    case StoredKind::Outlines:
        return !type || typeName == "/Outlines";
    case StoredKind::Structure:
        return !StaysParsed(scan) || typeName == "/StructElem" || typeName == "/StructTreeRoot";
    case StoredKind::Annotation:
        return !StaysParsed(scan) || typeName == "/Annot";
    case StoredKind::Other:
        break;
    }
    return !StaysParsed(scan);
}

void RawInput::ParseAsStored(QPDFObjectHandle object, StoredKind kind)
{
    if (!object.isIndirect() || !m_work->parsedAsStored.insert(Key(object.getObjGen())).second ||
        m_work->pageDataOf.count(Key(object.getObjGen())))
        return;
    const std::optional<StoredObject> stored = ReadValue(object.getObjGen());
    if (!stored)
        return;
    if (!MadeFromStored(kind, stored->scan))
        return;
    if (std::optional<QPDFObjectHandle> value = ParseStoredValue(m_in, stored->Body()))
        m_in.replaceObject(object.getObjGen(), *value);
}

// A name tree ("/Names") or a number tree ("/Nums"): its nodes, and its
// values as `valueKind`.
void RawInput::ParseTree(QPDFObjectHandle node, int depth, const char* itemsKey, StoredKind valueKind)
{
    ParseAsStored(node);
    if (depth > kMaxPageTreeDepth || !node.isDictionary())
        return;
    QPDFObjectHandle items = node.getKey(itemsKey);
    ParseAsStored(items);
    if (items.isArray()) {
        const std::vector<QPDFObjectHandle> pairs = items.getArrayAsVector();
        for (size_t i = 1; i < pairs.size(); i += 2)
            ParseAsStored(pairs[i], valueKind);
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    ParseAsStored(kids);
    if (kids.isArray())
        for (const QPDFObjectHandle& kid : kids.getArrayAsVector())
            if (!kid.isIndirect() || !m_work->parsedAsStored.count(Key(kid.getObjGen())))
                ParseTree(kid, depth + 1, itemsKey, valueKind);
}

// Read in the order libqpdf's walk (WalkNameTree) gives: each node's
// /Names, then its /Kids. Any part that is not plain (a node or value that
// is no object of its own where one is expected, a loop, a key written
// twice, a value other than an explicit destination...) gives nothing.
std::optional<std::vector<StoredNamedDest>> RawInput::ReadNamedDests(QPDFObjectHandle root)
{
    if (!root.isIndirect())
        return std::nullopt;
    std::vector<StoredNamedDest> dests;
    std::set<QPDFObjGen> seen;
    if (!ReadNameNode(root.getObjGen(), 0, seen, dests))
        return std::nullopt;
    return dests;
}

bool RawInput::ReadNameNode(QPDFObjGen og, int depth, std::set<QPDFObjGen>& seen, std::vector<StoredNamedDest>& dests)
{
    if (depth > kMaxPageTreeDepth || !seen.insert(og).second)
        return false;
    const std::optional<StoredObject> node = ReadDictionary(og);
    if (!node || !node->scan.KeysOnce())
        return false;
    if (const TopEntry* names = node->scan.Find("/Names")) {
        std::optional<std::vector<StoredNameEntry>> entries;
        if (!names->reference)
            entries = ParseStoredNameEntries(m_in, names->value);
        if (!entries)
            return false;
        for (StoredNameEntry& entry : *entries) {
            std::optional<StoredNamedDest> dest = ReadNamedDest(std::move(entry));
            if (!dest)
                return false;
            dests.push_back(std::move(*dest));
        }
    }
    if (const TopEntry* kids = node->scan.Find("/Kids")) {
        std::optional<std::vector<QPDFObjGen>> list;
        if (!kids->reference)
            list = ParseStoredReferences(m_in, kids->value);
        if (!list)
            return false;
        for (QPDFObjGen kid : *list)
            if (!ReadNameNode(kid, depth + 1, seen, dests))
                return false;
    }
    return true;
}

std::optional<StoredNamedDest> RawInput::ReadNamedDest(StoredNameEntry entry)
{
    StoredNamedDest dest;
    dest.key = std::move(entry.key);
    if (entry.dest) {
        dest.dest = std::move(*entry.dest);
        return dest;
    }
    // An object of its own: an explicit destination, or a dictionary (an
    // action) whose /D is one.
    dest.reference = entry.reference;
    const std::optional<StoredObject> object = ReadValue(*entry.reference);
    if (!object)
        return std::nullopt;
    std::string_view value = object->Body();
    if (!object->scan.top.empty()) {
        const TopEntry* d = object->scan.Find("/D");
        if (!object->scan.KeysOnce() || !d || d->reference)
            return std::nullopt;
        value = d->value;
        dest.wrapped = true;
    }
    std::optional<StoredExplicitDest> explicitDest = ParseStoredExplicitDest(m_in, value);
    if (!explicitDest)
        return std::nullopt;
    dest.dest = std::move(*explicitDest);
    return dest;
}

void RawInput::ParseBookmarks(QPDFObjectHandle item, int depth)
{
    while (depth <= kMaxPageTreeDepth && item.isIndirect() && !m_work->parsedAsStored.count(Key(item.getObjGen()))) {
        ParseAsStored(item);
        if (!item.isDictionary())
            return;
        ParseAsStored(item.getKey("/A"));
        ParseAsStored(item.getKey("/Dest"));
        ParseBookmarks(item.getKey("/First"), depth + 1);
        item = item.getKey("/Next");
    }
}

// The structure tree: its root, parent tree and maps made for libqpdf from
// their stored text; its elements copied as stored where they can be
// (ReadElements), else made for libqpdf too (ParseElements). Tagged documents
// hold an element for every paragraph, span and link: libqpdf's parser,
// copier and writer took most of the time of merging them.
void RawInput::ParseStructure(QPDFObjectHandle root, const StructureCheck& elementsAsStored)
{
    ParseAsStored(root, StoredKind::Structure);
    if (!root.isDictionary())
        return;
    ParseAsStored(root.getKey("/RoleMap"));
    ParseAsStored(root.getKey("/ClassMap"));
    if (elementsAsStored && elementsAsStored(root) && ReadElements(root)) {
        // Its values are the elements' stand-ins, or arrays of them.
        ParseTree(root.getKey("/ParentTree"), 0, "/Nums", StoredKind::Other);
        if (ParentTreeLeadsToElements(root.getKey("/ParentTree"))) {
            m_work->elementsRead = true;
            return;
        }
        Release(m_work->elements, m_work->elementNumbers);
    }
    ParseElements(root);
    ParseTree(root.getKey("/ParentTree"), 0, "/Nums", StoredKind::Structure);
    ParseTree(root.getKey("/IDTree"), 0, "/Names", StoredKind::Structure);
}

// The elements below the root, through /K only: /Pg, /Obj and /Stm lead to
// the pages' content.
void RawInput::ParseElements(QPDFObjectHandle root)
{
    std::vector<std::pair<QPDFObjectHandle, int>> pending{{root.getKey("/K"), 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > kMaxStructureDepth)
            continue;
        if (node.isIndirect()) {
            if (m_work->parsedAsStored.count(Key(node.getObjGen())))
                continue; // seen: a loop, or an element listed twice
            ParseAsStored(node, StoredKind::Structure);
        }
        if (node.isArray()) {
            for (const QPDFObjectHandle& kid : node.getArrayAsVector())
                pending.emplace_back(kid, depth + 1);
        } else if (node.isDictionary()) {
            // An object reference's annotation (with /StructParent, so
            // libqpdf copies it), not the content item itself.
            if (node.getKey("/Type").isNameAndEquals("/OBJR"))
                ParseAsStored(node.getKey("/Obj"), StoredKind::Annotation);
            pending.emplace_back(node.getKey("/K"), depth + 1);
            // Attributes: an object or an array of them, each maybe
            // followed by a revision number.
            QPDFObjectHandle attributes = node.getKey("/A");
            ParseAsStored(attributes);
            if (attributes.isArray())
                for (const QPDFObjectHandle& item : attributes.getArrayAsVector())
                    ParseAsStored(item);
        }
    }
}

// Reads the elements below the root to copy them as stored; false, leaving
// them to libqpdf, for a tree that is not plain: the root's kids not objects
// of their own whose /P is the root, an element in a stream or inside its
// parent's dictionary, a key written twice, a loop, a kid that is neither
// element nor content item, another reference to the root... The structure
// merge then reads the tree and says what is damaged.
bool RawInput::ReadElements(QPDFObjectHandle root)
{
    if (!root.isIndirect())
        return false;
    const std::optional<StoredObject> stored = ReadDictionary(root.getObjGen());
    const TopEntry* kids = stored ? stored->scan.Find("/K") : nullptr;
    if (!kids || !stored->scan.KeysOnce())
        return false;
    const std::optional<std::vector<QPDFObjGen>> top =
        kids->reference ? std::vector<QPDFObjGen>{*kids->reference}
                        : ListedReferences(kids->value,
                                           ReferencesIn(stored->scan.references,
                                                        stored->text.data() + stored->bodyBegin, kids->value),
                                           false);
    if (!top)
        return false;
    std::set<QPDFObjGen> path;
    for (QPDFObjGen kid : *top)
        if (!ReadElement(kid, root.getObjGen(), true, 0, path)) {
            Release(m_work->elements, m_work->elementNumbers);
            return false;
        }
    return !m_work->elements.empty();
}

bool RawInput::ReadElement(QPDFObjGen og, QPDFObjGen root, bool top, int depth, std::set<QPDFObjGen>& path)
{
    if (depth > kMaxStructureDepth || path.count(og))
        return false;
    if (m_work->elementNumbers.count(Key(og)))
        return !top; // an element listed twice; the root's kids each once
    std::optional<StoredObject> element = ReadDictionary(og);
    if (!element || !element->scan.KeysOnce())
        return false;
    const Scan& scan = element->scan;
    const TopEntry* type = scan.Find("/Type");
    if (!top && (scan.Find("/MCID") || scan.Find("/Obj") ||
                 (type && (type->value == "/MCR" || type->value == "/OBJR")))) {
        // A content item of its own, copied as stored with the page content
        // (its annotation too, where that is a link TakeLink takes).
        return true;
    }
    const TopEntry* role = scan.Find("/S");
    const TopEntry* parent = scan.Find("/P");
    if (!role || role->reference || role->value.substr(0, 1) != "/" || (type && type->value != "/StructElem") ||
        (top && !(parent && parent->reference == root)))
        return false;
    Work::StoredElement stored{element->where, scan.references, std::nullopt};
    const size_t parentAt = parent ? element->Site(parent->value).begin : 0;
    for (const Reference& r : scan.references) {
        if (r.og != root)
            continue;
        if (parent && parent->reference == root && r.begin == parentAt)
            stored.rootParent = std::make_pair(r.begin, r.end);
        else
            return false;
    }
    m_work->elementNumbers.insert(Key(og));
    std::vector<QPDFObjGen> kids;
    const TopEntry* k = scan.Find("/K");
    if (k && !ReadKids(*element, *k, kids))
        return false;
    m_work->elements.push_back(std::move(stored));
    path.insert(og);
    for (QPDFObjGen kid : kids)
        if (!ReadElement(kid, root, false, depth + 1, path))
            return false;
    path.erase(og);
    return true;
}

// The objects of their own that an element's /K lists: a reference, a
// marked-content number, a content item written in place (a marked-content
// or object reference), or an array of those.
bool RawInput::ReadKids(const StoredObject& element, const TopEntry& kids, std::vector<QPDFObjGen>& found)
{
    if (kids.reference) {
        found.push_back(*kids.reference);
        return true;
    }
    if (ParseCount(kids.value))
        return true;
    const char* base = element.text.data() + element.bodyBegin;
    if (auto listed = ListedReferences(kids.value, ReferencesIn(element.scan.references, base, kids.value), true)) {
        found.insert(found.end(), listed->begin(), listed->end());
        return true;
    }
    std::optional<QPDFObjectHandle> list;
    if (kids.value.substr(0, 1) == "[" || kids.value.substr(0, 2) == "<<")
        list = ParseStoredValue(m_in, kids.value);
    if (!list || !(list->isArray() || list->isDictionary()))
        return false;
    const std::vector<QPDFObjectHandle> items =
        list->isArray() ? list->getArrayAsVector() : std::vector<QPDFObjectHandle>{*list};
    for (QPDFObjectHandle kid : items) {
        if (kid.isIndirect()) {
            found.push_back(kid.getObjGen());
        } else if (kid.isDictionary()) {
            if (!kid.hasKey("/MCID") && !kid.hasKey("/Obj"))
                return false;
        } else if (!kid.isInteger()) {
            return false;
        }
    }
    return true;
}

// Whether every value of the parent tree is an element read to be copied as
// stored, an array of such (a page's, an object of its own or not), or null.
bool RawInput::ParentTreeLeadsToElements(QPDFObjectHandle parentTree)
{
    auto element = [&](QPDFObjectHandle value) {
        return value.isIndirect() ? m_work->elementNumbers.count(Key(value.getObjGen())) > 0 : value.isNull();
    };
    try {
        if (!parentTree.isDictionary())
            return parentTree.isNull();
        for (auto [key, value] : QPDFNumberTreeObjectHelper(parentTree, m_in, false)) {
            if (element(value))
                continue;
            if (!value.isArray())
                return false;
            for (QPDFObjectHandle item : value.getArrayAsVector())
                if (!element(item))
                    return false;
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::optional<std::vector<StoredNamedDest>> RawInput::ParseNamesAndBookmarks(const StructureCheck& elementsAsStored)
{
    std::optional<std::vector<StoredNamedDest>> storedDests;
    try {
        ParseCatalogParts(storedDests, elementsAsStored);
    } catch (const std::exception&) {
        // Damaged: libqpdf reads what is left, and says what is wrong.
        return std::nullopt;
    }
    return storedDests;
}

void RawInput::ParseCatalogParts(std::optional<std::vector<StoredNamedDest>>& storedDests,
                                 const StructureCheck& elementsAsStored)
{
    QPDFObjectHandle root = m_in.getRoot();
    QPDFObjectHandle names = root.getKey("/Names");
    ParseAsStored(names);
    if (names.isDictionary()) {
        storedDests = ReadNamedDests(names.getKey("/Dests"));
        if (!storedDests)
            ParseTree(names.getKey("/Dests"), 0, "/Names", StoredKind::Other);
    }
    QPDFObjectHandle dests = root.getKey("/Dests");
    ParseAsStored(dests);
    if (dests.isDictionary())
        for (const auto& [key, value] : dests.ditems())
            ParseAsStored(value);
    QPDFObjectHandle outlines = root.getKey("/Outlines");
    ParseAsStored(outlines, StoredKind::Outlines);
    if (outlines.isDictionary())
        ParseBookmarks(outlines.getKey("/First"), 0);
    ParseStructure(root.getKey("/StructTreeRoot"), elementsAsStored);
}

void RawInput::RestorePages()
{
    for (const PageData& data : m_pageData) {
        QPDFObjectHandle page = m_in.getObjectByObjGen(data.page);
        for (const auto& [key, value] : ParseValue(m_in, data.text).getDictAsMap())
            page.replaceKey(key, value);
    }
    m_pageData.clear();
    m_work->pageDataOf.clear();
}

bool RawInput::Collect(const std::vector<QPDFObjectHandle>& pages, const std::vector<QPDFObjGen>& keepParsed,
                       bool urisAsStored)
{
    m_urisAsStored = urisAsStored;
    for (QPDFObjGen og : keepParsed)
        m_work->seen.emplace(Key(og), false);
    for (QPDFObjectHandle page : pages) {
        m_work->pages.insert(Key(page.getObjGen()));
        m_work->seen.emplace(Key(page.getObjGen()), false);
    }

    // Depth first, from the first page's first reference on: objects are
    // mostly stored in the order they are used, so reading goes forward
    // through the file, which its read block is made for.
    std::vector<QPDFObjGen> queue;
    for (QPDFObjectHandle page : pages)
        StartFromPage(page, queue);
    for (QPDFObjectHandle page : pages)
        TakeLinks(page, queue);
    std::reverse(queue.begin(), queue.end());
    auto visitQueued = [&] {
        while (!queue.empty()) {
            const QPDFObjGen og = queue.back();
            queue.pop_back();
            if (!Visit(og, queue))
                return false;
        }
        return true;
    };
    if (!visitQueued())
        return false;
    if (m_work->elements.empty())
        return true;
    return RegisterElements(queue) && visitQueued();
}

// The structure elements read by ReadElements, copied as stored from now
// on; false when the pages' content took one of them.
bool RawInput::RegisterElements(std::vector<QPDFObjGen>& queue)
{
    for (const Work::StoredElement& element : m_work->elements)
        if (m_work->seen.count(Key(element.where.source)))
            return false;
    for (const Work::StoredElement& element : m_work->elements) {
        std::vector<Reference> edges = element.references;
        if (element.rootParent)
            edges.erase(std::remove_if(edges.begin(), edges.end(),
                                       [&](const Reference& r) { return r.begin == element.rootParent->first; }),
                        edges.end());
        const size_t index = Register(element.where, edges, element.references, std::string_view(), queue);
        if (element.rootParent)
            m_rootParentSites.emplace_back(index, *element.rootParent);
    }
    Release(m_work->elements, m_work->elementNumbers);
    m_structureAsStored = true;
    return true;
}

std::vector<long long> RawInput::StructParents() const
{
    std::vector<long long> keys;
    for (const KeySite& site : m_keySites)
        keys.push_back(site.key);
    return keys;
}

bool RawInput::IsCopiedAsStored(QPDFObjGen og) const
{
    return m_work && std::binary_search(m_work->rawNumbers.begin(), m_work->rawNumbers.end(), Key(og));
}

void RawInput::SetStructureParent(QPDFObjGen parent)
{
    const std::string reference = std::to_string(parent.getObj()) + " " + std::to_string(parent.getGen()) + " R";
    for (const auto& [index, site] : m_rootParentSites)
        m_patches[index].push_back({site.first, site.second, reference, {}});
    Release(m_rootParentSites);
}

std::optional<long long> RawInput::LengthOf(const TopEntry& length)
{
    if (!length.reference)
        return ParseCount(length.value);
    QPDFObjectHandle value = m_in.getObjectByObjGen(*length.reference);
    if (!value.isInteger() || value.getIntValue() < 0)
        return std::nullopt;
    return value.getIntValue();
}

// The data of a stream whose dictionary ends at "stream" at `keywordAt`:
// clean when its /Length leads exactly to "endstream" and "endobj".
bool RawInput::ReadStreamData(const Scan& scan, qpdf_offset_t keywordAt, Location& where)
{
    const TopEntry* lengthEntry = scan.Find("/Length");
    const std::optional<long long> length = lengthEntry ? LengthOf(*lengthEntry) : std::nullopt;
    if (!length || *length > m_source->Size())
        return false;
    const std::string eol = m_work->reader.ReadAt(keywordAt + 6, 2);
    size_t eolLength = 0;
    if (StartsWith(eol, 0, "\r\n"))
        eolLength = 2;
    else if (StartsWith(eol, 0, "\n"))
        eolLength = 1;
    else
        return false;
    where.dataOffset = keywordAt + 6 + static_cast<qpdf_offset_t>(eolLength);
    where.dataLength = static_cast<size_t>(*length);
    const std::string tail = m_work->reader.ReadAt(where.dataOffset + *length, 64);
    size_t at = 0;
    if (StartsWith(tail, at, "\r\n"))
        at += 2;
    else if (StartsWith(tail, at, "\n") || StartsWith(tail, at, "\r"))
        at += 1;
    if (!StartsWith(tail, at, "endstream"))
        return false;
    at = SkipSpace(tail, at + 9);
    return StartsWith(tail, at, "endobj");
}

bool RawInput::FindObjectStream(int number)
{
    if (m_streams.count(number))
        return true;
    const XRef* entry = FindXRef(QPDFObjGen(number, 0));
    if (!entry || entry->type != 1)
        return false;
    size_t bodyBegin = 0;
    Scan scan;
    std::string text;
    if (!m_work->reader.ReadObject(QPDFObjGen(number, 0), entry->offset, text, bodyBegin, scan))
        return false;
    const TopEntry* filter = scan.Find("/Filter");
    const TopEntry* count = scan.Find("/N");
    const TopEntry* first = scan.Find("/First");
    // Plain deflate only; anything else (predictors, other filters) is left
    // to libqpdf, as is a header whose size is not written out.
    if (!scan.sound || scan.stop != Scan::Stop::Stream || !filter || filter->value != "/FlateDecode" ||
        scan.Find("/DecodeParms") || !count || !first || !ParseCount(count->value) || !ParseCount(first->value))
        return false;
    Location where;
    if (!ReadStreamData(scan, entry->offset + static_cast<qpdf_offset_t>(bodyBegin + scan.end), where))
        return false;
    m_streams[number] = {where.dataOffset, where.dataLength, *ParseCount(count->value), *ParseCount(first->value), {}};
    return true;
}

// Object `where.index` of its object stream: where it begins in the stream's
// data and its text. The stream's header is read once.
std::optional<std::string_view> RawInput::ObjectInStream(const XRef& where, QPDFObjGen og, size_t& begin)
{
    if (og.getGen() != 0 || !FindObjectStream(where.stream))
        return std::nullopt;
    const std::string* data = nullptr;
    try {
        data = &m_work->reader.ObjectStreamData(where.stream);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    ObjectStreamPlace& place = m_streams[where.stream];
    if (!place.objects)
        place.objects = ObjectStreamContents(*data, place.count, place.first).value_or(std::vector<PackedObject>());
    if (where.index < 0 || static_cast<size_t>(where.index) >= place.objects->size())
        return std::nullopt;
    const PackedObject& object = (*place.objects)[static_cast<size_t>(where.index)];
    if (object.number != og.getObj())
        return std::nullopt;
    begin = object.begin;
    return std::string_view(*data).substr(object.begin, object.length);
}

// Reads object `og`, stored as `x` says, into `text` and scans it; false
// when it is not stored cleanly. `textAt`: where `text` begins, in the file or
// in the object stream's data.
bool RawInput::ReadStored(QPDFObjGen og, const XRef& x, Location& where, Scan& scan, std::string& text,
                          qpdf_offset_t* textAt)
{
    where.source = og;
    if (textAt)
        *textAt = x.type == 1 ? x.offset : 0;
    if (x.type == 1) {
        size_t bodyBegin = 0;
        if (!m_work->reader.ReadObject(og, x.offset, text, bodyBegin, scan))
            return false;
        where.bodyOffset = x.offset + static_cast<qpdf_offset_t>(bodyBegin);
        where.bodyLength = scan.end;
        if (scan.stop == Scan::Stop::Stream) {
            if (!ReadStreamData(scan, where.bodyOffset + static_cast<qpdf_offset_t>(scan.end), where))
                return false;
        } else if (scan.stop != Scan::Stop::EndObj) {
            return false;
        }
    } else {
        size_t begin = 0;
        const std::optional<std::string_view> packed = ObjectInStream(x, og, begin);
        if (!packed)
            return false;
        text.assign(packed->data(), packed->size());
        if (textAt)
            *textAt = static_cast<qpdf_offset_t>(begin);
        scan = ScanValue(text);
        if (scan.stop != Scan::Stop::EndOfText)
            return false;
        where.bodyOffset = static_cast<qpdf_offset_t>(begin);
        where.bodyLength = scan.end;
        where.objectStream = x.stream;
    }
    return scan.sound;
}

bool RawInput::Visit(QPDFObjGen og, std::vector<QPDFObjGen>& queue)
{
    if (m_work->seen.count(Key(og)))
        return true;
    const XRef* entry = FindXRef(og);
    if (!entry || (entry->type != 1 && entry->type != 2)) {
        m_work->seen.emplace(Key(og), false); // not there: a reader takes it for null
        return true;
    }
    Location where;
    Scan scan;
    std::string text; // what the scan's values point into
    qpdf_offset_t textAt = 0;
    if (!ReadStored(og, *entry, where, scan, text, &textAt))
        return false;
    if (StaysParsed(scan)) {
        m_work->seen.emplace(Key(og), false);
        return true;
    }
    // The parent tree keys of tagged content are renumbered by the structure
    // merge, which works on parsed objects.
    if (scan.structParentKey)
        return false;
    if (scan.plainInteger) {
        const std::string body = m_work->reader.Body(where);
        const size_t from = SkipSpace(body, 0);
        size_t to = from;
        while (to < body.size() && body[to] >= '0' && body[to] <= '9')
            ++to;
        m_work->numbers.emplace(Key(og), body.substr(from, to - from));
    }
    // A stream's dictionary, kept for finding copies among the streams
    // (ShareCopies) without reading it again.
    Register(where, scan.references, scan.references,
             where.dataOffset < 0
                 ? std::string_view()
                 : std::string_view(text).substr(static_cast<size_t>(where.bodyOffset - textAt), where.bodyLength),
             queue);
    return true;
}

// Records `where` as a raw object and queues what it refers to (`found`);
// `inBody`: the references its body holds, where they stand.
size_t RawInput::Register(const Location& where, std::span<const Reference> found, std::span<const Reference> inBody,
                          std::string_view streamBody, std::vector<QPDFObjGen>& queue)
{
    m_work->seen.emplace(Key(where.source), true);
    m_objects.push_back(where);
    m_bodyReferences.insert(m_bodyReferences.end(), inBody.begin(), inBody.end());
    m_bodyReferencesFrom.push_back(m_bodyReferences.size());
    m_work->streamBodies.emplace_back(streamBody);
    const size_t from = m_work->referenced.size();
    for (const Reference& r : found)
        m_work->referenced.push_back(r.og);
    const auto references = m_work->referenced.begin() + static_cast<std::ptrdiff_t>(from);
    std::sort(references, m_work->referenced.end());
    m_work->referenced.erase(std::unique(references, m_work->referenced.end()), m_work->referenced.end());
    for (size_t r = m_work->referenced.size(); r-- > from;)
        if (!m_work->seen.count(Key(m_work->referenced[r])))
            queue.push_back(m_work->referenced[r]);
    m_work->referencedFrom.push_back(m_work->referenced.size());
    return m_objects.size() - 1;
}

void RawInput::InstallStandIns()
{
    // Empty: what each refers to is copied by MapInto. Arrays of those
    // objects made the copier build each one again in the merged document,
    // to be thrown away by Settle.
    m_work->rawNumbers.reserve(m_objects.size());
    for (size_t i = 0; i < m_objects.size(); ++i) {
        m_in.replaceObject(m_objects[i].source, QPDFObjectHandle::newArray());
        m_work->rawNumbers.push_back(Key(m_objects[i].source));
    }
    std::sort(m_work->rawNumbers.begin(), m_work->rawNumbers.end());
    // The scan is over: what it needed to know goes before the copies are
    // made (the largest merges peak while the last input is copied).
    Release(m_work->pageDataOf, m_work->seen, m_work->inlinedActions, m_work->pages, m_work->parsedAsStored);
}

void RawInput::MapInto(QPDF& out)
{
    auto map = [&](QPDFObjGen og) {
        if (m_work->copies.count(Key(og)) || !FindXRef(og))
            return;
        m_work->copies.emplace(Key(og), out.copyForeignObject(m_in.getObjectByObjGen(og)).getObjGen());
    };
    for (size_t i = 0; i < m_objects.size(); ++i) {
        map(m_objects[i].source);
        for (QPDFObjGen r : ReferencedBy(i))
            map(r);
    }
    for (PageData& data : m_pageData) {
        data.copy = out.copyForeignObject(m_in.getObjectByObjGen(data.page)).getObjGen();
        for (const Reference& r : data.references)
            map(r.og);
    }
    // The writer writes each raw object's stored text under its copy's
    // number: the copies (empty arrays, as the stand-ins) become small
    // placeholders now, not once copies are shared, when the largest merges
    // peak. Not nulls: libqpdf writes no dictionary key whose value leads to
    // a null, which dropped what libqpdf's objects refer to among the raw
    // ones (an object reference's image, a page's form drawn by an
    // annotation too).
    for (const Location& where : m_objects)
        if (const auto copy = m_work->copies.find(Key(where.source)); copy != m_work->copies.end())
            out.replaceObject(copy->second, QPDFObjectHandle::newInteger(0));
    // Only what the writer and Settle() need stays.
    Release(m_work->xref);
}

namespace {

using Sha256 = std::array<unsigned char, 32>;

Sha256 DigestOf(std::string_view text)
{
    auto sha = QPDFCryptoProvider::getImpl();
    sha->SHA2_init(256);
    sha->SHA2_update(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    sha->SHA2_finalize();
    const std::string digest = sha->SHA2_digest();
    Sha256 out{};
    if (digest.size() != out.size())
        throw std::runtime_error("SHA-256 gave a digest of " + std::to_string(digest.size()) + " bytes");
    std::memcpy(out.data(), digest.data(), out.size());
    return out;
}

} // namespace

size_t RawStreamTable::ByPrefix::operator()(const Sha256& digest) const
{
    size_t h;
    std::memcpy(&h, digest.data(), sizeof h);
    return h;
}

size_t RawStreamTable::ContentHash::operator()(const ContentKey& key) const
{
    size_t a, b;
    std::memcpy(&a, key.data(), sizeof a);
    std::memcpy(&b, key.data() + 32, sizeof b);
    return a ^ b;
}

RawStreamTable::ContentKey RawStreamTable::Content(const Sha256& key, const Entry& entry)
{
    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_128bits_reset(&state);
    ObjectReader reader(entry.input->Source(), entry.input->ObjectStreams());
    reader.Data(entry.input->Objects()[entry.index], [&](const char* bytes, size_t n) {
        XXH3_128bits_update(&state, bytes, n);
    });
    XXH128_canonical_t data;
    XXH128_canonicalFromHash(&data, XXH3_128bits_digest(&state));
    ContentKey content{};
    std::memcpy(content.data(), key.data(), key.size());
    std::memcpy(content.data() + key.size(), data.digest, sizeof data.digest);
    return content;
}

// Read piece by piece from both files: streams can be tens of megabytes.
// Cheaper than a strong digest of each copy, which took most of the time of
// merging files that repeat their images: the earlier file stays open in
// the pool once it is read again.
bool RawStreamTable::SameData(const Entry& a, const Entry& b)
{
    const Location& x = a.input->Objects()[a.index];
    const Location& y = b.input->Objects()[b.index];
    if (x.dataLength != y.dataLength)
        return false;
    // Not zeroed first: the reads fill them.
    const size_t piece = std::min<size_t>(1 << 16, x.dataLength);
    const std::unique_ptr<char[]> first(new char[piece]), second(new char[piece]);
    for (size_t done = 0; done < x.dataLength;) {
        const size_t want = std::min(piece, x.dataLength - done);
        const auto at = static_cast<qpdf_offset_t>(done);
        if (a.input->Source().ReadRange(x.dataOffset + at, first.get(), want) != want ||
            b.input->Source().ReadRange(y.dataOffset + at, second.get(), want) != want ||
            std::memcmp(first.get(), second.get(), want) != 0)
            return false;
        done += want;
    }
    return true;
}

std::optional<QPDFObjGen> RawStreamTable::Original(std::string_view key, RawInput& input, size_t index,
                                                   QPDFObjGen copy)
{
    const Sha256 keyDigest = DigestOf(key);
    const Entry entry{&input, index, copy};
    const auto [first, isFirst] = m_firsts.try_emplace(keyDigest, entry);
    if (isFirst)
        return std::nullopt;
    if (first->second) {
        m_byContent.emplace(Content(keyDigest, *first->second), *first->second);
        first->second.reset();
    }
    const auto [found, added] = m_byContent.emplace(Content(keyDigest, entry), entry);
    // Another stream's data that only shares the fast digest stays a stream
    // of its own (and is not recorded).
    if (added || !SameData(found->second, entry))
        return std::nullopt;
    return found->second.copy;
}

void RawInput::ShareCopies(RawStreamTable& table, std::map<QPDFObjGen, QPDFObjGen>& copies)
{
    // What a reference in a dictionary leads to: a number's value, else the
    // object it was copied to (an original, when it is a copy itself).
    auto target = [&](QPDFObjGen og) -> std::string {
        if (auto number = m_work->numbers.find(Key(og)); number != m_work->numbers.end())
            return number->second;
        const std::optional<QPDFObjGen> copy = CopyOf(og);
        return copy ? "@" + std::to_string(copy->getObj()) + "." + std::to_string(copy->getGen()) : "null";
    };
    // The objects a stream refers to come after it in the order they were
    // found: from the last, so that those are settled first.
    for (size_t i = m_objects.size(); i-- > 0;) {
        const Location& where = m_objects[i];
        if (where.dataOffset < 0)
            continue;
        const std::string key =
            std::to_string(where.dataLength) + Renumber(m_work->streamBodies[i], ReferencesInBody(i), target);
        const QPDFObjGen copy = *CopyOf(where.source);
        if (const std::optional<QPDFObjGen> original = table.Original(key, *this, i, copy)) {
            m_work->copies[Key(where.source)] = *original;
            m_dropped.insert(i);
            copies.emplace(copy, *original);
        }
    }
    Release(m_work->numbers, m_work->streamBodies);
    m_work->reader.Forget(); // the writer reads them again, one input at a time
}

void RawInput::Settle()
{
    auto add = [&](QPDFObjGen og, std::vector<int>& edges) {
        if (const std::optional<QPDFObjGen> copy = CopyOf(og))
            edges.push_back(copy->getObj());
    };
    m_edgesFrom.assign(1, 0);
    for (size_t i = 0; i < m_objects.size(); ++i) {
        for (QPDFObjGen r : ReferencedBy(i))
            add(r, m_edges);
        m_edgesFrom.push_back(m_edges.size());
    }
    m_pageEdgesFrom.assign(1, 0);
    for (const PageData& data : m_pageData) {
        for (const Reference& r : data.references)
            add(r.og, m_pageEdges);
        m_pageEdgesFrom.push_back(m_pageEdges.size());
    }
    m_edges.shrink_to_fit();
    m_pageEdges.shrink_to_fit();
    // Looked up by the writer only from now on: a sorted list takes less
    // than half the memory of the hash table.
    m_settledCopies.assign(m_work->copies.begin(), m_work->copies.end());
    std::sort(m_settledCopies.begin(), m_settledCopies.end());
    m_work.reset();
}

} // namespace raw
