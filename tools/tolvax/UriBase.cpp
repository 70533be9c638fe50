/*
 * Rewrites relative web links of an input against the base its catalog names in /URI /Base.
 * ResolveRelativeLinks reads that base, and ForEachAction walks the /A actions of page annotations
 * and bookmarks, with their /Next chains. Each /URI action with a string target goes to
 * ResolveUri, which splits both addresses (Split), merges paths (MergePaths), removes dot segments
 * and reassembles the result (Join).
 */
#include "UriBase.h"

#include "DictValue.h"

#include <functional>
#include <optional>
#include <set>

namespace {

// Caps the recursion through nested bookmarks and /Next chains; cycles are stopped separately by
// the set of objects already seen.
constexpr int kMaxOutlineDepth = 64;

struct UriParts {
    std::string scheme;
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

bool IsSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? alpha : alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Splits a URI reference as the regular expression of RFC 3986, appendix B.
UriParts Split(const std::string& uri)
{
    UriParts p;
    size_t i = 0;
    // A scheme exists only when a colon comes first among ":/?#" and is not at position 0; "a/b:c"
    // finds '/' first and has none.
    const size_t colon = uri.find_first_of(":/?#");
    if (colon != std::string::npos && colon > 0 && uri[colon] == ':') {
        bool valid = IsSchemeChar(uri[0], true);
        for (size_t k = 1; k < colon && valid; ++k)
            valid = IsSchemeChar(uri[k], false);
        if (valid) {
            p.scheme = uri.substr(0, colon);
            i = colon + 1;
        }
    }
    if (uri.compare(i, 2, "//") == 0) {
        const size_t end = uri.find_first_of("/?#", i + 2);
        // The authority runs to the next '/', '?' or '#', or to the end of the string.
        p.authority = uri.substr(i + 2, end == std::string::npos ? std::string::npos : end - i - 2);
        i = end == std::string::npos ? uri.size() : end;
    }
    // std::min turns npos into the string's size, so a missing query and fragment leaves the rest
    // as the path.
    const size_t pathEnd = std::min(uri.find_first_of("?#", i), uri.size());
    p.path = uri.substr(i, pathEnd - i);
    i = pathEnd;
    if (i < uri.size() && uri[i] == '?') {
        const size_t end = std::min(uri.find('#', i), uri.size());
        p.query = uri.substr(i + 1, end - i - 1);
        i = end;
    }
    if (i < uri.size() && uri[i] == '#')
        p.fragment = uri.substr(i + 1);
    return p;
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string in)
{
    std::string out;
    while (!in.empty()) {
        // Example: "/a/b/../c" appends "/a" and "/b", then "/../c" drops "/b", then appends "/c",
        // giving "/a/c".
        if (in.rfind("../", 0) == 0)
            in.erase(0, 3);
        else if (in.rfind("./", 0) == 0)
            in.erase(0, 2);
        else if (in.rfind("/./", 0) == 0)
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.rfind("/../", 0) == 0 || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // Removes the last output segment with its slash; when the output has no slash, it is
            // cleared.
            const size_t slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..")
            in.clear();
        else {
            // A leading slash belongs to the segment, so the search for its end starts after it.
            const size_t next = in.find('/', in[0] == '/' ? 1 : 0);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// RFC 3986, section 5.2.3.
std::string MergePaths(const UriParts& base, const std::string& path)
{
    if (base.authority && base.path.empty())
        return "/" + path;
    const size_t slash = base.path.rfind('/');
    // Keeps the base path up to its last slash: "/a/b.html" with "c" gives "/a/c".
    return slash == std::string::npos ? path : base.path.substr(0, slash + 1) + path;
}

std::string Join(const UriParts& p)
{
    std::string s = p.scheme + ":";
    if (p.authority)
        s += "//" + *p.authority;
    s += p.path;
    if (p.query)
        s += "?" + *p.query;
    if (p.fragment)
        s += "#" + *p.fragment;
    return s;
}

// Calls `visit` for every action dictionary of the pages' annotations and of
// the bookmarks, and for the actions chained after them, once each.
void ForEachAction(QPDF& in, const std::function<void(QPDFObjectHandle)>& visit)
{
    std::set<QPDFObjGen> seen;
    // Direct objects always pass; indirect ones pass once, by object and generation number.
    auto once = [&](QPDFObjectHandle o) { return !o.isIndirect() || seen.insert(o.getObjGen()).second; };
    std::function<void(QPDFObjectHandle, int)> action = [&](QPDFObjectHandle a, int depth) {
        if (!a.isDictionary() || depth > kMaxOutlineDepth || !once(a))
            return;
        visit(a);
        // /Next may be a single action or an array of them.
        QPDFObjectHandle next = ValueOf(a, "/Next");
        if (next.isArray())
            for (QPDFObjectHandle n : next.aitems())
                action(n, depth + 1);
        else
            action(next, depth + 1);
    };
    for (QPDFObjectHandle page : in.getAllPages()) {
        QPDFObjectHandle annots = ValueOf(page, "/Annots");
        if (annots.isArray())
            for (QPDFObjectHandle annot : annots.aitems())
                if (annot.isDictionary())
                    action(ValueOf(annot, "/A"), 0);
    }
    std::function<void(QPDFObjectHandle, int)> outline = [&](QPDFObjectHandle item, int depth) {
        // Siblings are followed by the loop, children by recursion one level deeper.
        for (; item.isDictionary() && depth <= kMaxOutlineDepth && once(item); item = ValueOf(item, "/Next")) {
            action(ValueOf(item, "/A"), 0);
            outline(ValueOf(item, "/First"), depth + 1);
        }
    };
    QPDFObjectHandle outlines = ValueOf(in.getRoot(), "/Outlines");
    if (outlines.isDictionary())
        outline(ValueOf(outlines, "/First"), 0);
}

} // namespace

std::string ResolveUri(const std::string& base, const std::string& reference)
{
    const UriParts r = Split(reference);
    // A reference with its own scheme, or a base without one, leaves the reference unchanged.
    if (!r.scheme.empty())
        return reference;
    const UriParts b = Split(base);
    if (b.scheme.empty())
        return reference;
    UriParts t;
    t.scheme = b.scheme;
    // The fragment always comes from the reference; the base's is dropped.
    t.fragment = r.fragment;
    // A network-path reference such as "//host/p" keeps its own authority and query and takes only
    // the scheme from the base.
    if (r.authority) {
        t.authority = r.authority;
        t.path = RemoveDotSegments(r.path);
        t.query = r.query;
        return Join(t);
    }
    t.authority = b.authority;
    // A reference with an empty path stays on the base document: "?q" replaces the base query, and
    // "#f" keeps it.
    if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
    } else {
        t.path = RemoveDotSegments(r.path[0] == '/' ? r.path : MergePaths(b, r.path));
        t.query = r.query;
    }
    return Join(t);
}

size_t ResolveRelativeLinks(QPDF& in)
{
    QPDFObjectHandle uri = ValueOf(in.getRoot(), "/URI");
    // With no string base, nothing is touched and 0 is returned.
    if (!uri.isDictionary() || !uri.getKey("/Base").isString())
        return 0;
    const std::string base = uri.getKey("/Base").getStringValue();
    size_t changed = 0;
    ForEachAction(in, [&](QPDFObjectHandle action) {
        QPDFObjectHandle target = action.getKey("/URI");
        if (!action.getKey("/S").isNameAndEquals("/URI") || !target.isString())
            return;
        const std::string resolved = ResolveUri(base, target.getStringValue());
        // Links that resolve to themselves, absolute ones for example, are not counted.
        if (resolved == target.getStringValue())
            return;
        action.replaceKey("/URI", QPDFObjectHandle::newString(resolved));
        ++changed;
    });
    return changed;
}
