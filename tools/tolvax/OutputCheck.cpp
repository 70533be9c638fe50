#include "OutputCheck.h"

#include "DestCopier.h"
#include "PooledFileSource.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <map>
#include <set>

namespace {

constexpr int kMaxDepth = 64;

class BookmarkCheck {
public:
    explicit BookmarkCheck(QPDF& pdf)
    {
        for (auto& page : pdf.getAllPages())
            pages_.insert(page.getObjGen());
        QPDFObjectHandle names = pdf.getRoot().getKey("/Names");
        if (names.isDictionary())
            WalkNameTree(names.getKey("/Dests"),
                         [this](const std::string& key, QPDFObjectHandle value) { named_.emplace(key, value); });
    }

    // Checks the chain starting at `first`; returns the number of items.
    size_t checkChain(QPDFObjectHandle first, int depth)
    {
        size_t count = 0;
        for (QPDFObjectHandle node = first; node.isDictionary(); node = node.getKey("/Next")) {
            if (depth > kMaxDepth || (node.isIndirect() && !seen_.insert(node.getObjGen()).second))
                throw std::runtime_error("the bookmarks form a loop");
            ++count;
            checkItem(node);
            checkChain(node.getKey("/First"), depth + 1);
        }
        return count;
    }

private:
    void checkItem(QPDFObjectHandle node)
    {
        QPDFObjectHandle dest = node.getKey("/Dest");
        QPDFObjectHandle action = node.getKey("/A");
        if (dest.isNull() && action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
        if (dest.isNull())
            return; // a heading, or a web link: nothing inside the file to reach
        if (dest.isString() || dest.isName()) {
            std::string key = dest.isString() ? dest.getStringValue() : dest.getName().substr(1);
            auto it = named_.find(key);
            dest = it == named_.end() ? QPDFObjectHandle::newNull() : it->second;
        }
        QPDFObjectHandle page = DestinationPage(dest);
        if (!page.isIndirect() || !pages_.count(page.getObjGen()))
            throw std::runtime_error("bookmark \"" + node.getKey("/Title").getUTF8Value() +
                                     "\" does not lead to a page of the file");
    }

    std::set<QPDFObjGen> pages_;
    std::map<std::string, QPDFObjectHandle> named_;
    std::set<QPDFObjGen> seen_;
};

} // namespace

std::optional<std::string> CheckOutput(const std::string& path, const ExpectedOutput& expected)
{
    try {
        auto source = std::make_shared<PooledFileSource>(path);
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        pdf.processInputSource(source);
        size_t pages = pdf.getAllPages().size();
        if (pages != expected.pages)
            return "it holds " + std::to_string(pages) + " pages instead of " + std::to_string(expected.pages);
        QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
        BookmarkCheck bookmarks(pdf);
        size_t top = outlines.isDictionary() ? bookmarks.checkChain(outlines.getKey("/First"), 0) : 0;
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
