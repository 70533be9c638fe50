#include "OutputCheck.h"

#include "CrossReferenceTable.h"
#include "DestCopier.h"
#include "PooledFileSource.h"
#include "RawInput.h"
#include "RawLexer.h"
#include "StoredValueParser.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace {

constexpr int kMaxDepth = 64;

// An object's text as stored, and its scan (views into the text).
struct Stored {
    std::string text;
    size_t bodyBegin = 0;
    raw::Scan scan;

    std::string_view Body() const { return std::string_view(text).substr(bodyBegin, scan.end); }
};

// Objects of the merged file read as stored, with the lexer.
class StoredObjects {
public:
    StoredObjects(PooledFileSource& source, const ObjectTable& xref)
        : m_reader(source, m_noObjectStreams), m_xref(xref)
    {
    }

    // The object at `og` as the cross reference table places it, when it
    // is a sound value there.
    std::optional<Stored> Read(QPDFObjGen og)
    {
        const ObjectTable::Place* place = m_xref.Find(og);
        Stored stored;
        if (!place || place->type != 1 ||
            !m_reader.ReadObject(og, place->offset, stored.text, stored.bodyBegin, stored.scan) ||
            stored.scan.stop != raw::Scan::Stop::EndObj || !stored.scan.sound)
            return std::nullopt;
        return stored;
    }

    const ObjectTable& Table() const { return m_xref; }

private:
    const std::map<int, raw::ObjectStreamPlace> m_noObjectStreams; // the merged file has none
    raw::ObjectReader m_reader;
    const ObjectTable& m_xref;
};

// The pages the page tree lists, sorted by number.
using PageList = std::vector<QPDFObjGen>;

// The page tree's kids and count read as stored, when the tree is an object
// of its own whose /Kids is written in place and holds only references.
// Parsed by libqpdf, the kids became one object each in its cache: a third
// of the check's memory on a merge of many pages.
std::optional<std::pair<PageList, long long>> StoredPageTree(QPDF& pdf, QPDFObjectHandle tree,
                                                             StoredObjects& objects)
{
    if (!tree.isIndirect())
        return std::nullopt;
    const std::optional<Stored> stored = objects.Read(tree.getObjGen());
    if (!stored || !stored->scan.KeysOnce())
        return std::nullopt;
    const raw::TopEntry* kids = stored->scan.Find("/Kids");
    const raw::TopEntry* count = stored->scan.Find("/Count");
    std::optional<long long> counted = count ? raw::ParseCount(count->value) : std::nullopt;
    std::optional<PageList> listed =
        kids && !kids->reference ? raw::ParseStoredReferences(pdf, kids->value) : std::nullopt;
    if (!counted || !listed)
        return std::nullopt;
    return std::make_pair(std::move(*listed), *counted);
}

// The same, parsed by libqpdf.
std::pair<PageList, long long> ParsedPageTree(QPDFObjectHandle tree)
{
    if (!tree.isDictionary())
        throw std::runtime_error("it has no page tree");
    QPDFObjectHandle kids = tree.getKey("/Kids");
    QPDFObjectHandle count = tree.getKey("/Count");
    if (!kids.isArray() || !count.isInteger())
        throw std::runtime_error("its page tree is damaged");
    PageList listed;
    for (const QPDFObjectHandle& kid : kids.getArrayAsVector()) {
        if (!kid.isIndirect())
            throw std::runtime_error("its page tree lists a page that is missing or listed twice");
        listed.push_back(kid.getObjGen());
    }
    return {std::move(listed), count.getIntValue()};
}

// The pages the page tree lists. The merged file's tree is one node whose
// kids are the pages (that is how it is built), so each kid only has to be a
// distinct object the cross reference table holds; parsing every page would
// cost more than the rest of the check together.
PageList ListedPages(QPDF& pdf, StoredObjects& objects)
{
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    std::optional<std::pair<PageList, long long>> read = StoredPageTree(pdf, tree, objects);
    auto [pages, count] = read ? std::move(*read) : ParsedPageTree(tree);
    std::sort(pages.begin(), pages.end());
    const bool missing = std::any_of(pages.begin(), pages.end(),
                                     [&](const QPDFObjGen& og) { return !objects.Table().Find(og); });
    if (missing || std::adjacent_find(pages.begin(), pages.end()) != pages.end())
        throw std::runtime_error("its page tree lists a page that is missing or listed twice");
    if (count != static_cast<long long>(pages.size()))
        throw std::runtime_error("its page tree counts " + std::to_string(count) + " pages but lists " +
                                 std::to_string(pages.size()));
    return pages;
}

// Where a bookmark leads: nowhere inside the file (a heading, a web link),
// or the object its destination names as the page.
struct Target {
    bool none = false;
    std::optional<QPDFObjGen> page;
};

class BookmarkCheck {
public:
    BookmarkCheck(QPDF& pdf, StoredObjects& objects, const PageList& pages)
        : m_pdf(pdf), m_objects(objects), m_pages(pages)
    {
    }

    // Checks the chain starting at `first`; returns the number of items.
    // Items are read as stored, with the lexer: parsing them through libqpdf
    // took most of the check's time. One that cannot be read so is parsed.
    size_t CheckChain(QPDFObjectHandle first, int depth)
    {
        size_t count = 0;
        for (QPDFObjectHandle node = first;;) {
            std::optional<Stored> stored = node.isIndirect() ? Read(node.getObjGen()) : std::nullopt;
            if ((!stored || stored->scan.top.empty()) && !node.isDictionary())
                break;
            if (depth > kMaxDepth || (node.isIndirect() && !m_seen.insert(node.getObjGen()).second))
                throw std::runtime_error("the bookmarks form a loop");
            ++count;
            if (stored && !stored->scan.top.empty()) {
                CheckTarget(node, ItemTarget(*stored));
                CheckChain(Value(*stored, "/First"), depth + 1);
                node = Value(*stored, "/Next");
            } else {
                CheckItem(node);
                CheckChain(node.getKey("/First"), depth + 1);
                node = node.getKey("/Next");
            }
        }
        return count;
    }

private:
    std::optional<Stored> Read(QPDFObjGen og) { return m_objects.Read(og); }

    // The value of `key` in a stored dictionary, as libqpdf would give it
    // (a reference stays unresolved).
    QPDFObjectHandle Value(const Stored& stored, std::string_view key)
    {
        const raw::TopEntry* entry = stored.scan.Find(key);
        if (!entry)
            return QPDFObjectHandle::newNull();
        if (entry->reference)
            return m_pdf.getObjectByObjGen(*entry->reference);
        return raw::ParseValue(m_pdf, entry->value);
    }

    Target ItemTarget(const Stored& item)
    {
        const raw::TopEntry* dest = item.scan.Find("/Dest");
        if (dest && dest->value != "null")
            return TargetOf(dest->value, dest->reference, 0);
        const raw::TopEntry* action = item.scan.Find("/A");
        if (!action)
            return {true, std::nullopt};
        std::optional<Stored> stored;
        raw::Scan direct;
        const raw::Scan* actionScan = nullptr;
        if (action->reference) {
            stored = Read(*action->reference);
            if (!stored)
                return ParsedTarget(Value(item, "/A"), true);
            actionScan = &stored->scan;
        } else {
            direct = raw::ScanValue(action->value);
            actionScan = &direct;
        }
        const raw::TopEntry* kind = actionScan->Find("/S");
        const raw::TopEntry* target = actionScan->Find("/D");
        if (!kind || kind->value != "/GoTo" || !target || target->value == "null")
            return {true, std::nullopt};
        return TargetOf(target->value, target->reference, 0);
    }

    // The page a destination (`written`, or the object `reference`) leads
    // to: an array whose first item is the page, a dictionary with /D, an
    // object holding either, or a name.
    Target TargetOf(std::string_view written, std::optional<QPDFObjGen> reference, int depth)
    {
        if (reference) {
            std::optional<Stored> stored = depth < kMaxDepth ? Read(*reference) : std::nullopt;
            if (!stored)
                return ParsedTarget(m_pdf.getObjectByObjGen(*reference), false);
            return TargetOf(stored->Body(), std::nullopt, depth + 1);
        }
        const std::string_view value = written.substr(0, written.find_last_not_of(" \t\r\n\f") + 1);
        if (value.substr(0, 2) == "<<") {
            const raw::Scan dict = raw::ScanValue(value);
            const raw::TopEntry* d = dict.Find("/D");
            return d ? TargetOf(d->value, d->reference, depth + 1) : Target{};
        }
        if (value.substr(0, 1) == "[") {
            const raw::Scan array = raw::ScanValue(value);
            if (!array.references.empty() && array.references.front().begin == raw::SkipSpace(value, 1))
                return {false, array.references.front().og};
            return {};
        }
        return ParsedTarget(QPDFObjectHandle::parse(std::string(value)), false);
    }

    // The same for a value libqpdf has parsed.
    Target ParsedTarget(QPDFObjectHandle dest, bool isAction)
    {
        if (isAction) {
            if (!dest.isDictionary() || !dest.getKey("/S").isNameAndEquals("/GoTo"))
                return {true, std::nullopt};
            dest = dest.getKey("/D");
        }
        if (dest.isNull())
            return {true, std::nullopt};
        if (dest.isString() || dest.isName())
            dest = Named(dest);
        QPDFObjectHandle page = DestinationPage(dest);
        if (!page.isIndirect())
            return {};
        return {false, page.getObjGen()};
    }

    void CheckTarget(QPDFObjectHandle node, const Target& target)
    {
        if (target.none)
            return;
        if (!target.page || !std::binary_search(m_pages.begin(), m_pages.end(), *target.page))
            throw std::runtime_error("bookmark \"" + node.getKey("/Title").getUTF8Value() +
                                     "\" does not lead to a page of the file");
    }

    void CheckItem(QPDFObjectHandle node)
    {
        QPDFObjectHandle dest = node.getKey("/Dest");
        QPDFObjectHandle action = node.getKey("/A");
        CheckTarget(node, dest.isNull() ? ParsedTarget(action, true) : ParsedTarget(dest, false));
    }

    // What a named destination names; the name tree is read only when a
    // bookmark uses a name.
    QPDFObjectHandle Named(QPDFObjectHandle name)
    {
        if (!m_namesLoaded) {
            m_namesLoaded = true;
            QPDFObjectHandle names = m_pdf.getRoot().getKey("/Names");
            if (names.isDictionary())
                WalkNameTree(names.getKey("/Dests"),
                             [this](const std::string& key, QPDFObjectHandle value) { m_named.emplace(key, value); });
        }
        const std::string key = name.isString() ? name.getStringValue() : name.getName().substr(1);
        const auto it = m_named.find(key);
        return it == m_named.end() ? QPDFObjectHandle::newNull() : it->second;
    }

    QPDF& m_pdf;
    StoredObjects& m_objects;
    const PageList& m_pages;
    bool m_namesLoaded = false;
    std::map<std::string, QPDFObjectHandle> m_named;
    std::set<QPDFObjGen> m_seen;
};

// `throughStream`: the file's tables shown to libqpdf as one stream
// (CrossReferenceTable.h).
std::optional<std::string> Check(QPDF& pdf, const std::function<std::shared_ptr<PooledFileSource>()>& open,
                                 const ExpectedOutput& expected, bool throughStream)
{
    try {
        std::shared_ptr<PooledFileSource> source = open();
        ObjectTable xref;
        if (throughStream && !AppendTablesAsStream(*source, &xref))
            return "its cross-reference table does not read cleanly";
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(source);
        if (!throughStream)
            xref = ObjectTable(pdf.getXRefTable());
        StoredObjects objects(*source, xref);
        const PageList pages = ListedPages(pdf, objects);
        if (pages.size() != expected.pages)
            return "it holds " + std::to_string(pages.size()) + " pages instead of " + std::to_string(expected.pages);
        QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
        BookmarkCheck bookmarks(pdf, objects, pages);
        size_t top = outlines.isDictionary() ? bookmarks.CheckChain(outlines.getKey("/First"), 0) : 0;
        if (top != expected.fileBookmarks)
            return "it holds " + std::to_string(top) + " file bookmarks instead of " +
                   std::to_string(expected.fileBookmarks);
        if (pdf.anyWarnings())
            return "reading it back gave: " + pdf.getWarnings().front().getMessageDetail();
    } catch (const QPDFExc& e) {
        return "it cannot be read back (" + e.getMessageDetail() + ")";
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

// Checks the file with its tables read as one stream, which is faster; where
// that finds a problem, as libqpdf reads the file itself, which says what
// the problem is.
std::optional<std::string> CheckEitherWay(const std::function<std::shared_ptr<PooledFileSource>()>& open,
                                          const ExpectedOutput& expected, std::unique_ptr<QPDF>* keep)
{
    auto pdf = std::make_unique<QPDF>();
    std::optional<std::string> problem = Check(*pdf, open, expected, true);
    if (problem) {
        pdf = std::make_unique<QPDF>();
        problem = Check(*pdf, open, expected, false);
    }
    if (keep)
        *keep = std::move(pdf);
    return problem;
}

} // namespace

std::optional<std::string> CheckOutput(const std::string& path, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep)
{
    return CheckEitherWay([&path] { return std::make_shared<PooledFileSource>(path); }, expected, keep);
}

std::optional<std::string> CheckOutput(int fd, const std::string& name, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep)
{
    return CheckEitherWay([fd, &name] { return PooledFileSource::OnDescriptor(fd, name); }, expected, keep);
}
