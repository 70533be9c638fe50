#include "OutputCheck.h"

#include "DestCopier.h"
#include "PooledFileSource.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <functional>
#include <map>
#include <set>

namespace {

constexpr int kMaxDepth = 64;

// The pages the page tree lists. The merged file's tree is one node whose
// kids are the pages (that is how it is built), so each kid only has to be a
// distinct object the cross reference table holds; parsing every page would
// cost more than the rest of the check together.
std::set<QPDFObjGen> ListedPages(QPDF& pdf)
{
    QPDFObjectHandle tree = pdf.getRoot().getKey("/Pages");
    if (!tree.isDictionary())
        throw std::runtime_error("it has no page tree");
    QPDFObjectHandle kids = tree.getKey("/Kids");
    QPDFObjectHandle count = tree.getKey("/Count");
    if (!kids.isArray() || !count.isInteger())
        throw std::runtime_error("its page tree is damaged");
    const std::map<QPDFObjGen, QPDFXRefEntry> xref = pdf.getXRefTable();
    std::set<QPDFObjGen> pages;
    for (const QPDFObjectHandle& kid : kids.aitems()) {
        if (!kid.isIndirect() || !xref.count(kid.getObjGen()) || !pages.insert(kid.getObjGen()).second)
            throw std::runtime_error("its page tree lists a page that is missing or listed twice");
    }
    if (count.getIntValue() != static_cast<long long>(pages.size()))
        throw std::runtime_error("its page tree counts " + std::to_string(count.getIntValue()) + " pages but lists " +
                                 std::to_string(pages.size()));
    return pages;
}

class BookmarkCheck {
public:
    BookmarkCheck(QPDF& pdf, const std::set<QPDFObjGen>& pages)
        : m_pdf(pdf), m_pages(pages)
    {
    }

    // Checks the chain starting at `first`; returns the number of items.
    size_t CheckChain(QPDFObjectHandle first, int depth)
    {
        size_t count = 0;
        for (QPDFObjectHandle node = first; node.isDictionary(); node = node.getKey("/Next")) {
            if (depth > kMaxDepth || (node.isIndirect() && !m_seen.insert(node.getObjGen()).second))
                throw std::runtime_error("the bookmarks form a loop");
            ++count;
            CheckItem(node);
            CheckChain(node.getKey("/First"), depth + 1);
        }
        return count;
    }

private:
    void CheckItem(QPDFObjectHandle node)
    {
        QPDFObjectHandle dest = node.getKey("/Dest");
        QPDFObjectHandle action = node.getKey("/A");
        if (dest.isNull() && action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
        if (dest.isNull())
            return; // a heading, or a web link: nothing inside the file to reach
        if (dest.isString() || dest.isName()) {
            LoadNames();
            std::string key = dest.isString() ? dest.getStringValue() : dest.getName().substr(1);
            auto it = m_named.find(key);
            dest = it == m_named.end() ? QPDFObjectHandle::newNull() : it->second;
        }
        QPDFObjectHandle page = DestinationPage(dest);
        if (!page.isIndirect() || !m_pages.count(page.getObjGen()))
            throw std::runtime_error("bookmark \"" + node.getKey("/Title").getUTF8Value() +
                                     "\" does not lead to a page of the file");
    }

    // The name tree is read only when a bookmark uses a name.
    void LoadNames()
    {
        if (m_namesLoaded)
            return;
        m_namesLoaded = true;
        QPDFObjectHandle names = m_pdf.getRoot().getKey("/Names");
        if (names.isDictionary())
            WalkNameTree(names.getKey("/Dests"),
                         [this](const std::string& key, QPDFObjectHandle value) { m_named.emplace(key, value); });
    }

    QPDF& m_pdf;
    const std::set<QPDFObjGen>& m_pages;
    bool m_namesLoaded = false;
    std::map<std::string, QPDFObjectHandle> m_named;
    std::set<QPDFObjGen> m_seen;
};

std::optional<std::string> Check(QPDF& pdf, const std::function<std::shared_ptr<PooledFileSource>()>& open,
                                 const ExpectedOutput& expected)
{
    try {
        std::shared_ptr<PooledFileSource> source = open();
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(source);
        const std::set<QPDFObjGen> pages = ListedPages(pdf);
        if (pages.size() != expected.pages)
            return "it holds " + std::to_string(pages.size()) + " pages instead of " + std::to_string(expected.pages);
        QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
        BookmarkCheck bookmarks(pdf, pages);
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

} // namespace

std::optional<std::string> CheckOutput(const std::string& path, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep)
{
    auto pdf = std::make_unique<QPDF>();
    std::optional<std::string> problem =
        Check(*pdf, [&path] { return std::make_shared<PooledFileSource>(path); }, expected);
    if (keep)
        *keep = std::move(pdf);
    return problem;
}

std::optional<std::string> CheckOutput(int fd, const std::string& name, const ExpectedOutput& expected,
                                       std::unique_ptr<QPDF>* keep)
{
    auto pdf = std::make_unique<QPDF>();
    std::optional<std::string> problem =
        Check(*pdf, [fd, &name] { return PooledFileSource::OnDescriptor(fd, name); }, expected);
    if (keep)
        *keep = std::move(pdf);
    return problem;
}
