/*
 * Writes small tagged PDF files through qpdf from a TaggedPlan and reads their logical structure
 * back into a TaggedContents. WriteTaggedPdf builds pages whose texts are marked-content sequences
 * numbered by MCID, optionally adds a link annotation and an image on the first page, and then
 * AddTree hangs one Document element under the StructTreeRoot. That element holds one element per
 * text plus Link and Figure elements reached through object references, and a parent tree maps
 * keys back to elements. ReadTagged walks the tree with TreeReader, turning each content item into
 * a reading line and checking it against the parent tree, the /P back-pointers and the ID tree.
 */
#include "TaggedPdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFNumberTreeObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace {

using OH = QPDFObjectHandle;
using Damage = TaggedPlan::Damage;

OH Name(const std::string& n) { return OH::newName("/" + n); }
OH Int(long long v) { return OH::newInteger(v); }

OH Dict(std::initializer_list<std::pair<std::string, OH>> items)
{
    OH d = OH::newDictionary();
    for (const auto& [k, v] : items)
        d.replaceKey("/" + k, v);
    return d;
}

// Makes an indirect structure element; /Pg is set only for a non-null page, so the Document
// element, which spans pages, carries no page.
OH Element(QPDF& pdf, const std::string& role, OH parent, OH kids, OH page)
{
    OH e = Dict({{"Type", Name("StructElem")}, {"S", Name(role)}, {"P", parent}, {"K", kids}});
    if (!page.isNull())
        e.replaceKey("/Pg", page);
    return pdf.makeIndirectObject(e);
}

// The first page's tagged link and (with `figure`) image: (annotation,
// image or null), each holding a parent tree key.
std::pair<OH, OH> AddLinkAndImage(QPDF& pdf, OH page, long long linkKey, std::optional<long long> imageKey,
                                  bool figure)
{
    // The link's /StructParent is the parent tree key its Link element is filed under; the zero
    // /Border keeps the annotation from drawing a frame.
    OH link = pdf.makeIndirectObject(Dict({{"Type", Name("Annot")},
                                           {"Subtype", Name("Link")},
                                           {"Rect", OH::newArray({Int(72), Int(72), Int(144), Int(90)})},
                                           {"Border", OH::newArray({Int(0), Int(0), Int(0)})},
                                           {"StructParent", Int(linkKey)}}));
    page.replaceKey("/Annots", OH::newArray({link}));
    if (!figure)
        return {link, OH::newNull()};
    // A 2 by 2 image at 8 bits of gray needs 2 × 2 × 1 = 4 bytes of samples.
    OH image = OH::newStream(&pdf, std::string(4, '\x80'));
    image.getDict().replaceKey("/Type", Name("XObject"));
    image.getDict().replaceKey("/Subtype", Name("Image"));
    image.getDict().replaceKey("/Width", Int(2));
    image.getDict().replaceKey("/Height", Int(2));
    image.getDict().replaceKey("/ColorSpace", Name("DeviceGray"));
    image.getDict().replaceKey("/BitsPerComponent", Int(8));
    // Without imageKey the image holds no /StructParent, although AddTree still files a Figure
    // element for it.
    if (imageKey)
        image.getDict().replaceKey("/StructParent", Int(*imageKey));
    // Im1 is the name the first page's content draws with /Im1 Do.
    page.getKey("/Resources").replaceKey("/XObject", Dict({{"Im1", image}}));
    return {link, image};
}

std::string StreamText(OH stream)
{
    std::shared_ptr<Buffer> data = stream.getStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// An object reference kid: /Obj names the annotation or image, and /Pg the page it sits on.
OH ObjectReference(OH object, OH page)
{
    return Dict({{"Type", Name("OBJR")}, {"Obj", object}, {"Pg", page}});
}

// A number tree of one leaf.
OH NumberLeaf(const std::vector<std::pair<long long, OH>>& entries)
{
    // /Nums alternates key and value; number tree lookups rely on ascending keys, which AddTree
    // supplies by appending page keys before the link's and figure's keys.
    std::vector<OH> nums;
    for (const auto& [key, value] : entries) {
        nums.push_back(Int(key));
        nums.push_back(value);
    }
    return Dict({{"Nums", OH::newArray(nums)}});
}

void AddTree(QPDF& pdf, const TaggedPlan& plan, const std::vector<OH>& pages, OH link, OH image)
{
    // Parent tree keys 0..n-1 belong to the pages, matching each page's /StructParents, and the
    // link and figure take the next keys: with two pages the link gets 2, the figure 3, and
    // /ParentTreeNextKey becomes 4.
    OH root = pdf.makeIndirectObject(Dict({{"Type", Name("StructTreeRoot")}}));
    OH document = Element(pdf, "Document", root, OH::newArray(), OH::newNull());
    std::vector<std::pair<long long, OH>> parents;
    std::vector<std::pair<std::string, OH>> ids;
    for (size_t p = 0; p < pages.size(); ++p) {
        // byMcid[i] is the element for MCID i; the array becomes the page's parent tree entry, so
        // its order must follow the MCIDs written into the content.
        std::vector<OH> byMcid;
        for (size_t i = 0; i < plan.pages[p].size(); ++i) {
            const bool heading = i == 0;
            // The element's /K is the bare MCID i, resolved against the element's own /Pg.
            OH e = Element(pdf, heading ? plan.headingRole : "P", document, Int(static_cast<long long>(i)), pages[p]);
            if (heading)
                e.replaceKey("/C", Name(plan.alignClass));
            if (heading && plan.ids) {
                const std::string id = "h" + std::to_string(p);
                e.replaceKey("/ID", OH::newString(id));
                ids.emplace_back(id, e);
            }
            document.getKey("/K").appendItem(e);
            byMcid.push_back(e);
        }
        parents.emplace_back(static_cast<long long>(p), OH::newArray(byMcid));
    }
    long long nextKey = static_cast<long long>(pages.size());
    if (plan.link) {
        OH linkElement = Element(pdf, "Link", document, ObjectReference(link, pages[0]), pages[0]);
        document.getKey("/K").appendItem(linkElement);
        parents.emplace_back(nextKey++, linkElement);
    }
    // The figure needs the link branch too, since the image is made only there.
    if (plan.link && plan.figure) {
        OH figure = Element(pdf, "Figure", document, ObjectReference(image, pages[0]), pages[0]);
        document.getKey("/K").appendItem(figure);
        parents.emplace_back(nextKey++, figure);
    }
    root.replaceKey("/K", document);
    root.replaceKey("/ParentTree", pdf.makeIndirectObject(NumberLeaf(parents)));
    root.replaceKey("/ParentTreeNextKey", Int(nextKey));
    // The role map lets a reader turn the custom heading role into a standard one; the class map
    // gives the heading's class a Layout attribute with its /TextAlign.
    root.replaceKey("/RoleMap", Dict({{plan.headingRole, Name(plan.headingMapsTo)}}));
    root.replaceKey("/ClassMap",
                    Dict({{plan.alignClass, Dict({{"O", Name("Layout")}, {"TextAlign", Name(plan.align)}})}}));
    std::vector<OH> names;
    for (const auto& [id, e] : ids) {
        names.push_back(OH::newString(id));
        names.push_back(e);
    }
    if (plan.ids)
        root.replaceKey("/IDTree", Dict({{"Names", OH::newArray(names)}}));

    // Each damage case alters the finished tree in one place.
    switch (plan.damage) {
    case Damage::None:
        break;
    case Damage::RootNotDictionary:
        // The catalog then gets an array holding the root, so ReadTagged stops at its dictionary
        // check.
        root = OH::newArray({root});
        break;
    case Damage::ElementInItself:
        // The first element's kids become its MCID 0 plus the Document element itself, a cycle
        // that TreeReader's depth limit cuts off.
        document.getKey("/K").getArrayItem(0).replaceKey("/K", OH::newArray({Int(0), document}));
        break;
    case Damage::ParentTreeNotTree:
        // A string where the number tree belongs, so CheckParent finds nothing for any item.
        root.replaceKey("/ParentTree", OH::newString("parents"));
        break;
    case Damage::KidNotElement:
        // A string kid, which TreeReader skips as neither integer nor dictionary.
        document.getKey("/K").appendItem(OH::newString("stray"));
        break;
    }
    pdf.getRoot().replaceKey("/StructTreeRoot", root);
}

} // namespace

// All pages share one Helvetica font object; each page's /StructParents is its index, the key
// AddTree files its elements under.
void WriteTaggedPdf(const std::string& path, const TaggedPlan& plan)
{
    QPDF pdf;
    pdf.emptyPDF();
    OH font = pdf.makeIndirectObject(
        Dict({{"Type", Name("Font")}, {"Subtype", Name("Type1")}, {"BaseFont", Name("Helvetica")}}));
    std::vector<OH> pages;
    for (size_t p = 0; p < plan.pages.size(); ++p) {
        std::string content;
        // Each text is tagged /P with MCID i and drawn 20 points below the last: the third text (i
        // = 2) sits at y = 700 − 40 = 660. ReadMarkedContent's regex expects exactly this layout
        // of operators.
        for (size_t i = 0; i < plan.pages[p].size(); ++i)
            content += "/P <</MCID " + std::to_string(i) + ">> BDC BT /F1 12 Tf 72 " + std::to_string(700 - 20 * i) +
                       " Td (" + plan.pages[p][i] + ") Tj ET EMC\n";
        OH page = Dict({{"Type", Name("Page")},
                        {"MediaBox", OH::newArray({Int(0), Int(0), Int(612), Int(792)})},
                        {"Resources", Dict({{"Font", Dict({{"F1", font}})}})},
                        {"Contents", OH::newStream(&pdf, content)},
                        {"StructParents", Int(static_cast<long long>(p))}});
        pdf.addPage(pdf.makeIndirectObject(page), false);
        pages.push_back(pdf.getAllPages().back());
    }
    OH link, image;
    if (plan.link) {
        // The link's key follows the n page keys and the image's comes right after, the order
        // AddTree files them in.
        const auto keys = static_cast<long long>(pages.size());
        std::tie(link, image) = AddLinkAndImage(pdf, pages[0], keys,
                                                plan.imageKey ? std::optional<long long>(keys + 1) : std::nullopt,
                                                plan.figure);
        if (!plan.linkUri.empty())
            link.replaceKey("/A", Dict({{"S", Name("URI")}, {"URI", OH::newString(plan.linkUri)}}));
        if (!plan.uriBase.empty())
            pdf.getRoot().replaceKey("/URI", Dict({{"Base", OH::newString(plan.uriBase)}}));
        if (plan.figure)
            pages[0].getKey("/Contents").replaceStreamData("q 2 0 0 2 300 300 cm /Im1 Do Q\n" +
                                                               StreamText(pages[0].getKey("/Contents")),
                                                           OH::newNull(), OH::newNull());
    }
    // Without a tree the pages and link still hold their keys, but nothing resolves them.
    if (plan.tree)
        AddTree(pdf, plan, pages, link, image);
    if (!plan.lang.empty())
        pdf.getRoot().replaceKey("/Lang", OH::newString(plan.lang));
    pdf.getRoot().replaceKey("/MarkInfo", Dict({{"Marked", OH::newBool(plan.marked)}}));
    QPDFWriter writer(pdf, path.c_str());
    // A static /ID makes the written bytes repeat from run to run.
    writer.setStaticID(true);
    writer.setObjectStreamMode(plan.objectStreams ? qpdf_o_generate : qpdf_o_disable);
    writer.write();
}

namespace {

// A structure tree read back from the root down.
class TreeReader {
public:
    // Indexes pages by object id so PageText can turn a /Pg into a page number; a missing or
    // non-integer /ParentTreeNextKey counts as 0, so every integer key found is then reported as
    // past it.
    TreeReader(QPDF& pdf, TaggedContents& out) : m_pdf(pdf), m_out(out)
    {
        int index = 0;
        for (OH page : pdf.getAllPages())
            m_pageIndex[page.getObjGen()] = index++;
        OH root = pdf.getRoot().getKey("/StructTreeRoot");
        m_roleMap = root.getKey("/RoleMap");
        m_classMap = root.getKey("/ClassMap");
        m_parentTree = root.getKey("/ParentTree");
        OH next = root.getKey("/ParentTreeNextKey");
        m_nextKey = next.isInteger() ? next.getIntValue() : 0;
    }

    // Visits kids in tree order, which is the reading order recorded; /K may be one kid or an
    // array. Integers are MCIDs on the inherited page, dictionaries with /MCID or /Obj are content
    // references that may name their own page, other dictionaries are child elements, and anything
    // else is skipped.
    void Read(OH kids, OH element, OH page, int depth = 0)
    {
        // The depth limit ends cycles such as an element holding its own ancestor.
        if (depth > 64)
            return m_out.faults.push_back("tree too deep");
        for (OH& kid : kids.isArray() ? kids.getArrayAsVector() : std::vector<OH>{kids}) {
            if (kid.isInteger())
                ReadMarkedContent(element, page, kid.getIntValue());
            else if (kid.isDictionary() && kid.hasKey("/MCID"))
                ReadMarkedContent(element, kid.hasKey("/Pg") ? kid.getKey("/Pg") : page, kid.getKey("/MCID").getIntValue());
            else if (kid.isDictionary() && kid.hasKey("/Obj"))
                ReadObject(element, kid.hasKey("/Pg") ? kid.getKey("/Pg") : page, kid.getKey("/Obj"));
            else if (kid.isDictionary())
                ReadElement(kid, element, page, depth);
        }
    }

private:
    void ReadElement(OH element, OH holder, OH page, int depth)
    {
        // Compared by object id: /P must be the very element, or the root, whose /K listed this
        // one.
        if (element.getKey("/P").getObjGen() != holder.getObjGen())
            m_out.faults.push_back(element.getKey("/S").unparse() + ": /P is not the element holding it");
        // A child's own /Pg replaces the inherited page for everything under it.
        Read(element.getKey("/K"), element, element.hasKey("/Pg") ? element.getKey("/Pg") : page, depth + 1);
    }

    std::string StandardRole(OH element)
    {
        OH role = element.getKey("/S");
        // Follows the role map at most 8 steps, which also ends a circular mapping; Heading maps
        // to H1, and class centred adds its /TextAlign, giving "H1/Center".
        for (int i = 0; i < 8 && m_roleMap.isDictionary() && m_roleMap.hasKey(role.getName()); ++i)
            role = m_roleMap.getKey(role.getName());
        std::string text = role.isName() ? role.getName().substr(1) : "?";
        OH cls = element.getKey("/C");
        if (cls.isName() && m_classMap.isDictionary() && m_classMap.getKey(cls.getName()).isDictionary())
            text += "/" + m_classMap.getKey(cls.getName()).getKey("/TextAlign").getName().substr(1);
        return text;
    }

    std::string PageText(OH page)
    {
        // A page missing from the document's page list, including a null page, prints as "?".
        auto it = m_pageIndex.find(page.getObjGen());
        return it == m_pageIndex.end() ? "?" : std::to_string(it->second);
    }

    // The parent tree's entry for `key` is, or (`item` >= 0) holds at
    // `item`, the element.
    void CheckParent(OH holder, const char* key, long long item, OH element, const std::string& what)
    {
        // For a page, item is the MCID indexing the array the page's entry holds, and an index
        // past its end gives null; annotations and images pass -1 and their entry must be the
        // element itself.
        OH k = holder.getKey(key);
        OH found;
        if (k.isInteger() && m_parentTree.isDictionary()) {
            // With /ParentTreeNextKey 4, key 3 passes and key 4 is reported.
            if (k.getIntValue() >= m_nextKey)
                m_out.faults.push_back(what + ": key past /ParentTreeNextKey");
            QPDFNumberTreeObjectHelper tree(m_parentTree, m_pdf);
            tree.findObject(k.getIntValue(), found);
        }
        if (item >= 0)
            found = found.isArray() && item < found.getArrayNItems() ? found.getArrayItem(static_cast<int>(item))
                                                                      : OH::newNull();
        if (found.getObjGen() != element.getObjGen())
            m_out.faults.push_back(what + ": parent tree leads elsewhere");
    }

    void ReadMarkedContent(OH element, OH page, long long mcid)
    {
        // Takes each MCID with the first string shown after its BT; the last sequence with a
        // matching MCID wins, and the text stays "?" when none matches.
        static const std::regex marked(R"(/MCID (\d+)>> BDC BT [^(]*\(([^)]*)\) Tj)");
        std::string text = "?";
        const std::string content = StreamText(page.getKey("/Contents"));
        for (auto it = std::sregex_iterator(content.begin(), content.end(), marked); it != std::sregex_iterator(); ++it)
            if (std::stoll((*it)[1]) == mcid)
                text = (*it)[2];
        // For example "0 H1/Center text": page index, standard role, text.
        const std::string line = PageText(page) + " " + StandardRole(element) + " " + text;
        m_out.reading.push_back(line);
        CheckParent(page, "/StructParents", mcid, element, line);
    }

    void ReadObject(OH element, OH page, OH object)
    {
        // An image is a stream with its keys in its dictionary, an annotation a plain dictionary;
        // the line ends with the subtype, e.g. "0 Figure Image".
        OH dict = object.isStream() ? object.getDict() : object;
        const std::string line =
            PageText(page) + " " + StandardRole(element) + " " + dict.getKey("/Subtype").getName().substr(1);
        m_out.reading.push_back(line);
        CheckParent(dict, "/StructParent", -1, element, line);
        if (OH action = dict.getKey("/A"); action.isDictionary() && action.getKey("/URI").isString())
            m_out.linkUris.push_back(action.getKey("/URI").getUTF8Value());
    }

    QPDF& m_pdf;
    TaggedContents& m_out;
    std::map<QPDFObjGen, int> m_pageIndex;
    OH m_roleMap, m_classMap, m_parentTree;
    long long m_nextKey = 0;
};

std::string TextOr(OH value, const std::string& none)
{
    return value.isString() ? value.getUTF8Value() : none;
}

} // namespace

// Catalog facts come first so they are filled even when the tree is missing; marked stays empty
// unless /Marked is a boolean.
TaggedContents ReadTagged(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    TaggedContents c;
    OH catalog = pdf.getRoot();
    if (OH marked = catalog.getKey("/MarkInfo").getKey("/Marked"); marked.isBool())
        c.marked = marked.getBoolValue();
    c.lang = TextOr(catalog.getKey("/Lang"), "");
    for (OH page : pdf.getAllPages())
        c.pageKeys.push_back(page.hasKey("/StructParents"));
    OH root = catalog.getKey("/StructTreeRoot");
    if (!root.isDictionary())
        return c;
    OH kids = root.getKey("/K");
    // A /K holding one element is unwrapped, so the top element is found whether /K is that
    // element or an array of it.
    OH top = kids.isArray() && kids.getArrayNItems() == 1 ? kids.getArrayItem(0) : kids;
    c.top = top.isDictionary() ? top.getKey("/S").getName().substr(1) : "";
    OH parts = top.getKey("/K");
    // Each part is "role title lang", with "-" for a missing title or language.
    for (OH& part : parts.isArray() ? parts.getArrayAsVector() : std::vector<OH>{parts})
        c.parts.push_back(part.getKey("/S").getName().substr(1) + " " + TextOr(part.getKey("/T"), "-") + " " +
                          TextOr(part.getKey("/Lang"), "-"));
    // Starting with the root as holder checks the top element's /P against the root.
    TreeReader(pdf, c).Read(kids, root, OH::newNull());
    if (OH idTree = root.getKey("/IDTree"); idTree.isDictionary()) {
        // Each ID tree entry's element must carry that same ID; sorting afterwards makes the
        // tree's own order irrelevant.
        for (auto [id, element] : QPDFNameTreeObjectHelper(idTree, pdf)) {
            c.ids.push_back(id);
            if (TextOr(element.getKey("/ID"), "") != id)
                c.faults.push_back("ID " + id + " names an element of another ID");
        }
        std::sort(c.ids.begin(), c.ids.end());
    }
    return c;
}
