// The page content of a clean input, copied as the bytes it is stored with.
//
// libqpdf parses every object it copies into its own model, copies it and
// writes it out again; for fonts, images and content streams that is most of
// a merge's time and memory. For an input that needs no repair, the objects
// reachable from its pages' contents and resources are instead found by a
// lexical scan of their bytes and written out as they stand, only their
// references renumbered. So are the pages' links that lead to a page or a
// name (a name replaced by the one the merged file gives it). So are the
// pages' own keys that only hold page data (/Contents, /Resources, the boxes,
// /Rotate...), read with the page tree from the stored bytes: libqpdf sees
// each page as a small dictionary of the other keys (its annotations,
// structure keys...), which the merge's other parts read and change. So are
// the structure tree's elements, where the structure merge changes nothing
// in them but the top elements' parent and the tagged links' parent tree
// keys, which are written in as patches. Everything else (other
// annotations, fields, layers, the structure tree's root and parent tree,
// bookmarks...) goes through libqpdf as before.
//
// Both meet through libqpdf's own copier: in the input, each raw object is
// replaced by a stand-in, an empty array, before the pages are copied. The
// copier copies the stand-ins (cheaply) wherever the pages, annotations or
// catalog parts refer to them; then MapInto copies, through the same copier,
// every raw object and each object it refers to, so the merged document
// numbers every object once. The writer writes the original bytes under each
// stand-in's number. A page's stand-in holds the page's other keys; what its
// data refers to is copied once all pages are (MapInto), and the writer
// writes the data into the page.
#pragma once

#include "ObjectStreamUnpacking.h"
#include "PooledFileSource.h"
#include "RawLexer.h"
#include "StoredValueParser.h"

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/Types.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QPDF;

namespace raw {

// Calls `found` with each indirect object that `object`'s own parts (array
// items, dictionary values, a stream's dictionary) refer to, looking into
// direct parts but not into the objects referred to.
void ForEachReferenceInside(QPDFObjectHandle object, const std::function<void(QPDFObjectHandle)>& found);

// Where one raw object's bytes are.
struct Location {
    QPDFObjGen source;             // its number in the input
    qpdf_offset_t bodyOffset = 0;  // after "n g obj"; in an object stream: into its data
    size_t bodyLength = 0;         // up to "stream" or "endobj"
    qpdf_offset_t dataOffset = -1; // a stream's data, -1 for no stream
    size_t dataLength = 0;
    int objectStream = 0;          // the object stream holding it, 0 for none
};

// An object stream's compressed data in the file, and (once read) where its
// objects lie in the inflated data.
struct ObjectStreamPlace {
    qpdf_offset_t dataOffset = 0;
    size_t dataLength = 0;
    long long count = 0; // /N
    long long first = 0; // /First
    std::optional<std::vector<PackedObject>> objects;
};

// Reads objects' bytes from an input: from the file, or from an object stream
// it inflates. Each object stream is inflated once and kept until Forget():
// the objects are not met stream by stream, and taking turns between two
// streams inflated them again and again.
class ObjectReader {
public:
    ObjectReader(PooledFileSource& source, const std::map<int, ObjectStreamPlace>& streams);
    std::string ReadAt(qpdf_offset_t offset, size_t length);
    // Reads object `og`, stored at `offset` in the file, into `text` and
    // scans its body, which begins at `bodyBegin` (the scan's values point
    // into `text`); false when the offset holds no such object.
    bool ReadObject(QPDFObjGen og, qpdf_offset_t offset, std::string& text, size_t& bodyBegin, Scan& scan);
    // The body of an object (its references still the input's).
    std::string Body(const Location& where);
    // The inflated data of an object stream; throws when it cannot be read.
    const std::string& ObjectStreamData(int number);
    // Frees the object streams inflated so far.
    void Forget() { m_inflated.clear(); }
    // Calls `sink(bytes, n)` over a stream's data in pieces, read into one
    // buffer; stops early at the end of the file.
    template <class Sink>
    void Data(const Location& where, Sink sink)
    {
        constexpr size_t kPiece = 1 << 20;
        if (where.dataLength > m_pieceSize && m_pieceSize < kPiece) {
            // Not zeroed first: the read fills it (zeroing was a tenth of
            // digesting a stream's data).
            m_pieceSize = std::min(kPiece, where.dataLength);
            m_piece.reset(new char[m_pieceSize]);
        }
        for (size_t done = 0; done < where.dataLength;) {
            const size_t want = std::min(kPiece, where.dataLength - done);
            const size_t n = m_source.ReadRange(where.dataOffset + static_cast<qpdf_offset_t>(done), m_piece.get(), want);
            sink(m_piece.get(), n);
            if (n < want)
                return;
            done += n;
        }
    }

private:
    PooledFileSource& m_source;
    const std::map<int, ObjectStreamPlace>& m_streams;
    std::map<int, std::string> m_inflated;
    std::unique_ptr<char[]> m_piece;
    size_t m_pieceSize = 0;
};

class RawInput;

// The raw streams of the inputs so far, to find copies among them: the merged
// file keeps one of each, as it does for the streams libqpdf copies
// (StreamDedupe.h). Streams are the same when their dictionaries, with
// their references taken to what they lead to, are the same and so are
// their bytes: found by a fast digest of the data (XXH3, 128 bits), then
// compared byte for byte, so that data made to match another's fast digest
// is never taken for it. A SHA-256 digest of every stream's data took most
// of the time of merging large files.
class RawStreamTable {
public:
    // The copy of an earlier stream with the same `key` and the same data as
    // object `index` of `input`, if there is one; else it is recorded.
    std::optional<QPDFObjGen> Original(std::string_view key, RawInput& input, size_t index, QPDFObjGen copy);

private:
    // Keys are held by their SHA-256 digests: the keys' text, and the maps
    // of each key, took megabytes at the largest merges' peak.
    using Sha256 = std::array<unsigned char, 32>;
    struct ByPrefix {
        size_t operator()(const Sha256& digest) const;
    };
    struct Entry {
        RawInput* input;
        size_t index;
        QPDFObjGen copy;
    };
    // The key's digest followed by the data's fast digest.
    using ContentKey = std::array<unsigned char, 48>;
    struct ContentHash {
        size_t operator()(const ContentKey& key) const;
    };
    static ContentKey Content(const Sha256& key, const Entry& entry);
    static bool SameData(const Entry& a, const Entry& b);
    // The first stream of each key, alone until a second one comes (most
    // streams have no copy: their data is not read); then none, and the
    // key's streams are in m_byContent.
    std::unordered_map<Sha256, std::optional<Entry>, ByPrefix> m_firsts;
    std::unordered_map<ContentKey, Entry, ContentHash> m_byContent;
};

// An input's objects to copy as bytes.
class RawInput {
public:
    RawInput(QPDF& in, std::shared_ptr<PooledFileSource> source,
             const std::map<QPDFObjGen, std::pair<int, int>>& packed);
    ~RawInput();

    // Reads the page tree from the stored bytes and shows libqpdf each page
    // without its page data (see above), and each node of the tree with its
    // kids alone: libqpdf then never parses the pages' data. Returns false,
    // changing nothing, when the tree is not plain (a kid twice, a node of
    // another type, anything not stored cleanly...): libqpdf reads it then.
    // The catalog is shown made from its stored text, too.
    bool TakePages();
    // Shows libqpdf the objects of the named destinations (the name tree and
    // the values it names) and of the bookmarks (each item, its action and
    // destination) as made from their stored text, where they hold only
    // plain values (StoredValueParser.h): they are read by the merge, and
    // libqpdf's parser costs many times more. Others are left to libqpdf.
    // Call it before anything changes those objects: it would undo that.
    // The named destinations' tree is instead read from its stored text
    // into the entries returned, when every part of it is plain (libqpdf
    // objects for it cost a sixth of a merge of manuals); nothing returned
    // means it is shown to libqpdf as before.
    // `elementsAsStored`, asked of the structure tree's root: whether the
    // structure merge would take the tree's elements as they are (no names
    // to change in them). Then they are read from their stored text, and
    // when the tree is plain (each element an object of its own, no loop,
    // the parent tree leading to them alone...) they are copied as stored,
    // like page content (StructureAsStored); else made for libqpdf as above.
    using StructureCheck = std::function<bool(QPDFObjectHandle root)>;
    std::optional<std::vector<StoredNamedDest>> ParseNamesAndBookmarks(const StructureCheck& elementsAsStored = {});
    // Gives the pages their page data back as libqpdf objects (inherited
    // values put on the page), for an input that is copied by libqpdf after
    // all.
    void RestorePages();

    // Finds every object reachable from the pages' /Contents, /Resources and
    // /Thumb; objects of other kinds (pages, annotations, layers, structure)
    // and those in `keepParsed` stay with libqpdf. Returns false when any of
    // them is not stored cleanly: the input is then copied by libqpdf alone.
    // `packed`: objects libqpdf was shown unpacked, with where they are packed.
    // `urisAsStored`: the web links' addresses are not changed by the merge.
    bool Collect(const std::vector<QPDFObjectHandle>& pages, const std::vector<QPDFObjGen>& keepParsed,
                 bool urisAsStored);

    // Puts the stand-ins in place in the input (see above).
    void InstallStandIns();

    // Whether the structure tree's elements are copied as stored (once
    // Collect has taken them); each is then a stand-in, which the structure
    // merge copies through libqpdf's copier as it finds it.
    bool StructureAsStored() const { return m_structureAsStored; }
    // Whether input object `og` is copied as stored (a stand-in in the
    // input), from InstallStandIns() until Settle().
    bool IsCopiedAsStored(QPDFObjGen og) const;
    // The element `parent` of the merged document becomes the parent (/P)
    // of the elements whose parent was the input's structure tree root.
    void SetStructureParent(QPDFObjGen parent);
    // The parent tree keys of the tagged links copied as stored (only with
    // the structure), and their keys moved by `offset` in the merged file;
    // nullopt: written as null, for a tree the merge leaves out.
    std::vector<long long> StructParents() const;
    void MoveStructParents(std::optional<long long> offset);

    // Once the input's named destinations are carried into the merged file
    // (`carry`: a name or string of the input to the merged file's string,
    // or null when it names nothing), the raw links' names are replaced.
    void CarryLinkDests(const std::function<QPDFObjectHandle(QPDFObjectHandle)>& carry);
    // The edits of object `index` besides its references, if any.
    const std::vector<Patch>* PatchesOf(size_t index) const;

    // After the input's pages are copied into `out`: the copy of every
    // object the raw objects refer to. The raw objects' own copies are
    // nulls: the writer writes the raw objects under their numbers.
    void MapInto(QPDF& out);

    // Finds the streams that repeat an earlier one (of this input or one
    // before it): they are not written, and references to them lead to the
    // original. Adds each copy and its original to `copies`, for the
    // references libqpdf writes.
    void ShareCopies(RawStreamTable& table, std::map<QPDFObjGen, QPDFObjGen>& copies);
    // Whether object `index` is written (not a copy of another).
    bool Written(size_t index) const { return !m_dropped.count(index); }

    // Once copies are shared: records what each raw object and each page's
    // data refers to as numbers of the merged document, for the writer's
    // walk.
    void Settle();
    // The merged document's numbers that object `index`, or the data of
    // page `page` (an index in Pages()), refers to.
    std::span<const int> ReferencesOf(size_t index) const { return Slice(m_edges, m_edgesFrom, index); }
    std::span<const int> PageReferencesOf(size_t page) const { return Slice(m_pageEdges, m_pageEdgesFrom, page); }
    // Where the references in the body of object `index` stand, as found
    // when it was read: the writer renumbers them without scanning it again.
    std::span<const Reference> ReferencesInBody(size_t index) const
    {
        return Slice(m_bodyReferences, m_bodyReferencesFrom, index);
    }

    const std::vector<Location>& Objects() const { return m_objects; }
    PooledFileSource& Source() const { return *m_source; }
    const std::map<int, ObjectStreamPlace>& ObjectStreams() const { return m_streams; }
    // The merged document's object an input object became; nullopt for a
    // reference to an object that is not there (written as null).
    std::optional<QPDFObjGen> CopyOf(QPDFObjGen source) const;

    // A page's data taken by TakePages(): its keys and values as stored,
    // "<< /Contents 12 0 R ... >>", written into the page's copy.
    struct PageData {
        QPDFObjGen page;
        std::string text;
        std::vector<Reference> references; // in `text`
        QPDFObjGen copy;                    // set by MapInto()
    };
    const std::vector<PageData>& Pages() const { return m_pageData; }

private:
    struct XRef {
        int type = 0; // 1: at an offset, 2: in an object stream
        qpdf_offset_t offset = 0;
        int stream = 0;
        int index = 0;
    };

    // Where a raw link names a destination, and how.
    struct NamedDestSite {
        size_t object = 0;
        size_t begin = 0;
        size_t end = 0;
        std::string written;
    };

    struct StoredObject;
    struct StoredValue;
    struct PageNode;
    bool TakePageNode(QPDFObjGen og, QPDFObjectHandle parent, const std::map<std::string, StoredValue>& inherited,
                      int depth, std::vector<PageNode>& nodes, std::set<QPDFObjGen>& seen, size_t& leaves);
    std::optional<QPDFObjectHandle> PageStandIn(QPDFObjGen og, const StoredObject& page, QPDFObjectHandle parent,
                                                const std::map<std::string, StoredValue>& inherited);
    QPDFObjectHandle ParsedValue(const TopEntry& entry);
    // Shows libqpdf `object` as made from its stored text, where that can be
    // done; not an object of a kind the merge changes (StaysParsed), but for
    // the catalog and the bookmarks' root, which it only reads, the
    // structure tree's elements, which the structure merge copies whole, and
    // annotations libqpdf is to copy, which the merge reads and changes
    // through libqpdf's model either way.
    enum class StoredKind { Other, Catalog, Outlines, Structure, Annotation };
    static bool MadeFromStored(StoredKind kind, const Scan& scan);
    void ParseAsStored(QPDFObjectHandle object, StoredKind kind = StoredKind::Other);
    void ParseCatalogParts(std::optional<std::vector<StoredNamedDest>>& storedDests,
                           const StructureCheck& elementsAsStored);
    void ParseTree(QPDFObjectHandle node, int depth, const char* itemsKey, StoredKind valueKind);
    std::optional<std::vector<StoredNamedDest>> ReadNamedDests(QPDFObjectHandle root);
    bool ReadNameNode(QPDFObjGen og, int depth, std::set<QPDFObjGen>& seen, std::vector<StoredNamedDest>& dests);
    std::optional<StoredNamedDest> ReadNamedDest(StoredNameEntry entry);
    void ParseBookmarks(QPDFObjectHandle item, int depth);
    void ParseStructure(QPDFObjectHandle root, const StructureCheck& elementsAsStored);
    void ParseElements(QPDFObjectHandle root);
    bool ReadElements(QPDFObjectHandle root);
    bool ReadElement(QPDFObjGen og, QPDFObjGen root, bool top, int depth, std::set<QPDFObjGen>& path);
    bool ReadKids(const StoredObject& element, const TopEntry& kids, std::vector<QPDFObjGen>& found);
    bool ParentTreeLeadsToElements(QPDFObjectHandle parentTree);
    bool RegisterElements(std::vector<QPDFObjGen>& queue);
    bool Visit(QPDFObjGen og, std::vector<QPDFObjGen>& queue);
    size_t Register(const Location& where, std::span<const Reference> found, std::span<const Reference> inBody,
                    std::string_view streamBody, std::vector<QPDFObjGen>& queue);
    void TakeLinks(QPDFObjectHandle page, std::vector<QPDFObjGen>& queue);
    void TakeLink(QPDFObjGen og, std::vector<QPDFObjGen>& queue);
    bool TakeAction(QPDFObjGen og, std::vector<QPDFObjGen>& queue);
    std::optional<Patch> InlinedAction(QPDFObjGen og);
    // Where a tagged link copied as stored has its /StructParent.
    struct KeySite {
        size_t object = 0;
        size_t begin = 0;
        size_t end = 0;
        long long key = 0;
    };
    std::optional<KeySite> StructParentSite(const StoredObject& link, bool& plain);
    // An object's stored text, scanned; nothing for a stream or an object
    // that is not where the table says.
    std::optional<StoredObject> ReadValue(QPDFObjGen og);
    std::optional<StoredObject> ReadDictionary(QPDFObjGen og, bool structKeysAllowed = false);
    bool FollowableDest(const StoredObject& object, const TopEntry& dest, std::vector<NamedDestSite>& sites);
    bool FollowableAction(const StoredObject& object, const Scan& action, std::vector<NamedDestSite>& sites);
    void AddSites(size_t object, std::vector<NamedDestSite>& sites);
    void StartFromPage(QPDFObjectHandle page, std::vector<QPDFObjGen>& queue);
    bool ReadStored(QPDFObjGen og, const XRef& x, Location& where, Scan& scan, std::string& text,
                    qpdf_offset_t* textAt = nullptr);
    bool FindObjectStream(int number);
    std::optional<std::string_view> ObjectInStream(const XRef& where, QPDFObjGen og, size_t& begin);
    bool ReadStreamData(const Scan& scan, qpdf_offset_t keywordAt, Location& where);
    std::optional<long long> LengthOf(const TopEntry& length);
    const XRef* FindXRef(QPDFObjGen og) const;

    // Part `i` of parts stored one after another, part i from from[i] to from[i + 1].
    template <class T>
    static std::span<const T> Slice(const std::vector<T>& all, const std::vector<size_t>& from, size_t i)
    {
        return std::span<const T>(all).subspan(from[i], from[i + 1] - from[i]);
    }
    std::span<const QPDFObjGen> ReferencedBy(size_t i) const
    {
        return Slice(m_work->referenced, m_work->referencedFrom, i);
    }

    QPDF& m_in;
    std::shared_ptr<PooledFileSource> m_source;
    std::map<int, ObjectStreamPlace> m_streams;
    std::vector<Location> m_objects;
    // ReferencesInBody(), one object's after another's.
    std::vector<Reference> m_bodyReferences;
    std::vector<size_t> m_bodyReferencesFrom = {0};
    std::vector<PageData> m_pageData;
    bool m_urisAsStored = false;
    std::unordered_map<size_t, std::vector<Patch>> m_patches;
    bool m_structureAsStored = false;
    // The elements whose /P is the input's structure tree root: their index
    // in m_objects and where the reference stands. Until SetStructureParent().
    std::vector<std::pair<size_t, std::pair<size_t, size_t>>> m_rootParentSites;
    // Until MoveStructParents().
    std::vector<KeySite> m_keySites;

    // What reading and copying the input needs, and the writer does not:
    // freed once the input is settled (thousands of inputs each kept these
    // containers, empty, until the end). Parts of it go sooner, where noted.
    struct Work {
        Work(PooledFileSource& source, const std::map<int, ObjectStreamPlace>& streams)
            : reader(source, streams)
        {
        }
        ObjectReader reader;
        // Sorted by object: less than half the memory of a map, which
        // counted at the peak of the largest merges. Until MapInto().
        std::vector<std::pair<QPDFObjGen, XRef>> xref;
        // Until the stand-ins are in place (InstallStandIns).
        std::unordered_set<unsigned long long> pages;
        std::unordered_map<unsigned long long, size_t> pageDataOf;
        // Objects ParseNamesAndBookmarks() has read, made or not.
        std::unordered_set<unsigned long long> parsedAsStored;
        // Actions written into the links that use them (InlinedAction), by number.
        std::unordered_map<unsigned long long, std::optional<Patch>> inlinedActions;
        // Each object met: true when copied raw, false when left to libqpdf.
        std::unordered_map<unsigned long long, bool> seen;
        // Until CarryLinkDests().
        std::vector<NamedDestSite> namedSites;
        // The structure elements read to be copied as stored: where each is
        // and what it refers to; where its /P names the root.
        // Until Collect() registers them.
        struct StoredElement {
            Location where;
            std::vector<Reference> references; // in its body
            std::optional<std::pair<size_t, size_t>> rootParent;
        };
        std::vector<StoredElement> elements;
        // The elements were read and are to be copied as stored (Collect
        // then takes tagged links too).
        bool elementsRead = false;
        // Their numbers in the input, until Collect() registers them.
        std::unordered_set<unsigned long long> elementNumbers;
        // The raw objects' numbers in the input, sorted; from
        // InstallStandIns() until Settle().
        std::vector<unsigned long long> rawNumbers;
        // Until ShareCopies().
        std::vector<std::string> streamBodies;
        // Raw objects that are a number and nothing else (a stream's /Length).
        std::unordered_map<unsigned long long, std::string> numbers;
        // The objects each raw object refers to, one after another (Slice).
        std::vector<QPDFObjGen> referenced;
        std::vector<size_t> referencedFrom = {0};
        // The merged document's object each input object became; from
        // Settle() on, m_settledCopies.
        std::unordered_map<unsigned long long, QPDFObjGen> copies;
    };
    std::unique_ptr<Work> m_work;

    // Sorted by the input's object.
    std::vector<std::pair<unsigned long long, QPDFObjGen>> m_settledCopies;
    std::set<size_t> m_dropped;
    // Settle(): the references of object i are m_edges[m_edgesFrom[i]] up
    // to m_edges[m_edgesFrom[i + 1]]; so for the pages' data.
    std::vector<int> m_edges;
    std::vector<size_t> m_edgesFrom;
    std::vector<int> m_pageEdges;
    std::vector<size_t> m_pageEdgesFrom;
};

} // namespace raw
