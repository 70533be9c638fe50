/*
 * Builds small PDF files for tests from a PdfPlan with qpdf, and reads PDF files back into
 * PdfContents and CatalogContents. WritePdf starts from an empty document, adds optional layers,
 * then pages, then the outline, destinations, links, labels, form fields, attachments and catalog
 * entries. Every later step indexes the `pages` vector built in the page loop. It then writes with
 * a static ID and optional encryption; two lock kinds instead append an encryption update to the
 * written file. ReadPdf first maps page objects to indexes and gathers named destinations so that
 * the outline and link readers can resolve them, then hands the open document to the field, layer
 * and attachment readers.
 */
#include "PdfFactory.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageLabelDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

namespace {

using OH = QPDFObjectHandle;

// Callers pass bare names such as "Fit"; the leading slash that qpdf expects in a name is added
// here.
OH Name(const std::string& n) { return OH::newName("/" + n); }
OH Int(long long v) { return OH::newInteger(v); }
OH Str(const std::string& s) { return OH::newString(s); }
OH Rect(int x0, int y0, int x1, int y1) { return OH::newArray({Int(x0), Int(y0), Int(x1), Int(y1)}); }
// Builds a direct dictionary and prefixes each key with a slash. Because the input is a std::map,
// keys are added in sorted order and cannot repeat.
OH Dict(std::map<std::string, OH> items)
{
    OH d = OH::newDictionary();
    for (auto& [k, v] : items)
        d.replaceKey("/" + k, v);
    return d;
}

// An explicit destination that shows the whole of `page`.
OH FitDest(OH page) { return OH::newArray({page, Name("Fit")}); }

// Builds one sibling chain under `parent` and recurses into kids. `visible` receives the number of
// entries shown when this chain is shown: each item counts 1, plus its own visible count only if
// it is open. Example: two leaf-only items, the first with three leaf kids, give 1+3+1 = 5 when
// the first is open. When it is closed they give 2, and the first item gets /Count -3.
OH MakeOutline(QPDF& pdf, const std::vector<OutlineSpec>& items, OH parent, const std::vector<OH>& pages,
               long& visible)
{
    std::vector<OH> made;
    // `visible` is an out parameter, so it is reset rather than trusting the caller's value.
    visible = 0;
    for (const OutlineSpec& s : items) {
        // Each item is made indirect so that /Parent, /Prev, /Next, /First and /Last can refer to
        // it.
        OH item = pdf.makeIndirectObject(Dict({{"Title", OH::newUnicodeString(s.title)}, {"Parent", parent}}));
        // A named destination wins over a page index. An item with no name and a negative page
        // gets no destination. pages.at throws std::out_of_range on a page index outside the
        // document.
        if (!s.named.empty())
            item.replaceKey("/Dest", Str(s.named));
        else if (s.page >= 0)
            item.replaceKey("/Dest", FitDest(pages.at(s.page)));
        long below = 0;
        if (!s.kids.empty()) {
            MakeOutline(pdf, s.kids, item, pages, below);
            // The sign of /Count encodes the open state: positive when open, negative when closed,
            // with the same magnitude.
            item.replaceKey("/Count", Int(s.open ? below : -below));
        }
        visible += 1 + (s.open ? below : 0);
        made.push_back(item);
    }
    // Siblings are linked only after the whole chain exists, so that each /Next can point at an
    // object already made.
    for (size_t i = 0; i < made.size(); ++i) {
        if (i > 0)
            made[i].replaceKey("/Prev", made[i - 1]);
        if (i + 1 < made.size())
            made[i].replaceKey("/Next", made[i + 1]);
    }
    if (!made.empty()) {
        parent.replaceKey("/First", made.front());
        parent.replaceKey("/Last", made.back());
    }
    return parent;
}

// Link annotation with a fixed rectangle and no border. `kind` selects the target form: an
// explicit page array, a string name, a name object, a GoTo action carrying a string, or a URI
// action. The result is direct; the caller makes it indirect.
OH LinkAnnot(const LinkSpec& l, const std::vector<OH>& pages)
{
    OH a = Dict({{"Type", Name("Annot")}, {"Subtype", Name("Link")}, {"Rect", Rect(10, 10, 60, 30)},
                 {"Border", OH::newArray({Int(0), Int(0), Int(0)})}});
    switch (l.kind) {
    case LinkSpec::Kind::Page: a.replaceKey("/Dest", FitDest(pages.at(l.toPage))); break;
    case LinkSpec::Kind::NamedString: a.replaceKey("/Dest", Str(l.target)); break;
    case LinkSpec::Kind::NamedName: a.replaceKey("/Dest", Name(l.target)); break;
    case LinkSpec::Kind::GoToAction: a.replaceKey("/A", Dict({{"S", Name("GoTo")}, {"D", Str(l.target)}})); break;
    case LinkSpec::Kind::Uri: a.replaceKey("/A", Dict({{"S", Name("URI")}, {"URI", Str(l.target)}})); break;
    }
    return a;
}

// The document's form, made on first use with `font` as its default font.
OH AcroForm(QPDF& pdf, OH font)
{
    // Once the form dictionary exists, `font` is ignored. Later callers may therefore pass a null
    // handle.
    OH form = pdf.getRoot().getKey("/AcroForm");
    if (!form.isDictionary()) {
        // Font size 0 in the default appearance means auto size; "0 g" sets black fill.
        form = Dict({{"Fields", OH::newArray()}, {"DR", Dict({{"Font", Dict({{"Helv", font}})}})},
                     {"DA", Str("/Helv 0 Tf 0 g")}});
        pdf.getRoot().replaceKey("/AcroForm", form);
    }
    return form;
}

// Adds one text field whose field and widget entries live in a single object. That object goes
// both into the page's /Annots and into the form's /Fields.
void AddFormField(QPDF& pdf, OH page, const std::string& name)
{
    OH form = pdf.getRoot().getKey("/AcroForm");
    // The font is made only when no form exists yet, because only the first AcroForm call uses it.
    // Later calls pass null.
    OH helv = form.isDictionary() ? OH::newNull()
                                  : pdf.makeIndirectObject(Dict({{"Type", Name("Font")}, {"Subtype", Name("Type1")},
                                                                 {"BaseFont", Name("Helvetica")}}));
    OH field = pdf.makeIndirectObject(Dict({{"FT", Name("Tx")}, {"T", OH::newUnicodeString(name)},
                                            {"V", Str("value of " + name)}, {"Type", Name("Annot")},
                                            {"Subtype", Name("Widget")}, {"Rect", Rect(100, 100, 300, 130)},
                                            {"P", page}, {"DA", Str("/Helv 12 Tf 0 g")}}));
    // If /Annots is missing, a new array is stored in the page first; appendItem then extends the
    // same array the page now holds.
    OH annots = page.getKey("/Annots");
    if (!annots.isArray()) {
        annots = OH::newArray();
        page.replaceKey("/Annots", annots);
    }
    annots.appendItem(field);
    AcroForm(pdf, helv).getKey("/Fields").appendItem(field);
}

// Creates the page's /Annots array on first use, then appends the annotation.
void AddAnnotation(OH page, OH annot)
{
    if (!page.getKey("/Annots").isArray())
        page.replaceKey("/Annots", OH::newArray());
    page.getKey("/Annots").appendItem(annot);
}

// A text field with one widget on each of the first two pages, below a
// top-level field when `parentName` is set.
void AddSpanningField(QPDF& pdf, const std::vector<OH>& pages, const std::string& name, const std::string& parentName)
{
    // Made on every call, but AcroForm only uses it when the document has no form yet.
    OH helv = pdf.makeIndirectObject(
        Dict({{"Type", Name("Font")}, {"Subtype", Name("Type1")}, {"BaseFont", Name("Helvetica")}}));
    // The field holds the value and the appearance string. Its widgets are kids that share that
    // single value, so every page shows the same text.
    OH field = pdf.makeIndirectObject(Dict({{"FT", Name("Tx")}, {"T", Str(name)}, {"V", Str("filled once")},
                                            {"DA", Str("/Helv 12 Tf 0 g")}, {"Kids", OH::newArray()}}));
    // At most two widgets are made: a one-page plan gives one, and an empty page list gives none.
    for (size_t i = 0; i < 2 && i < pages.size(); ++i) {
        OH widget = pdf.makeIndirectObject(Dict({{"Type", Name("Annot")}, {"Subtype", Name("Widget")},
                                                 {"Rect", Rect(100, 200, 300, 230)}, {"P", pages[i]},
                                                 {"Parent", field}}));
        field.getKey("/Kids").appendItem(widget);
        AddAnnotation(pages[i], widget);
    }
    // With a parent name, the field becomes a kid of a field with only /T and /Kids, so its fully
    // qualified name becomes "parent.name". Only the topmost field is listed in /Fields.
    OH top = field;
    if (!parentName.empty()) {
        top = pdf.makeIndirectObject(Dict({{"T", Str(parentName)}, {"Kids", OH::newArray({field})}}));
        field.replaceKey("/Parent", top);
    }
    AcroForm(pdf, helv).getKey("/Fields").appendItem(top);
}

// Makes one optional content group per LayerSpec, in plan order. `groups` receives them at the
// same indexes, so WritePdf can use groups[k] for plan.layers[k]. The default configuration lists
// every group in /Order and the hidden ones in /OFF. Any earlier /OCProperties is replaced.
void AddLayers(QPDF& pdf, const std::vector<LayerSpec>& layers, std::vector<OH>& groups)
{
    OH order = OH::newArray(), off = OH::newArray();
    for (const LayerSpec& l : layers) {
        OH group = pdf.makeIndirectObject(Dict({{"Type", Name("OCG")}, {"Name", OH::newUnicodeString(l.name)}}));
        groups.push_back(group);
        order.appendItem(group);
        if (!l.visible)
            off.appendItem(group);
    }
    pdf.getRoot().replaceKey("/OCProperties", Dict({{"OCGs", OH::newArray(groups)},
                                                    {"D", Dict({{"Order", order}, {"OFF", off}})}}));
}

// Embeds each file, optionally with a file-attachment annotation, then writes the embedded-file
// name tree. Its /Names array must be sorted by key, which the std::map provides. On a repeated
// name, the tree keeps the last spec, but every spec still gets its own annotation.
void AddAttachments(QPDF& pdf, const std::vector<AttachmentSpec>& files, const std::vector<OH>& pages)
{
    std::map<std::string, OH> sorted;
    for (const AttachmentSpec& f : files) {
        OH data = OH::newStream(&pdf, f.content);
        data.getDict().replaceKey("/Type", Name("EmbeddedFile"));
        OH spec = pdf.makeIndirectObject(Dict({{"Type", Name("Filespec")}, {"F", Str(f.name)},
                                               {"UF", OH::newUnicodeString(f.name)}, {"EF", Dict({{"F", data}})}}));
        sorted[f.name] = spec;
        // A negative annotationPage means the file is only in the name tree.
        if (f.annotationPage >= 0)
            AddAnnotation(pages.at(f.annotationPage),
                          pdf.makeIndirectObject(Dict({{"Type", Name("Annot")}, {"Subtype", Name("FileAttachment")},
                                                       {"Rect", Rect(400, 700, 420, 720)}, {"FS", spec},
                                                       {"Contents", Str(f.name)}})));
    }
    OH names = OH::newArray();
    for (auto& [name, spec] : sorted) {
        names.appendItem(Str(name));
        names.appendItem(spec);
    }
    // An existing /Names dictionary is reused, so trees added earlier, such as /Dests from
    // WritePdf, are kept.
    OH tree = pdf.getRoot().getKey("/Names");
    if (!tree.isDictionary()) {
        tree = OH::newDictionary();
        pdf.getRoot().replaceKey("/Names", tree);
    }
    tree.replaceKey("/EmbeddedFiles", pdf.makeIndirectObject(Dict({{"Names", names}})));
}

// Reads the whole file as bytes; an unreadable path yields an empty string.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Encrypts the written file by an update that adds a standard security
// handler whose password is unknown (its hashes are made up): with
// `streamsToo` false it claims the embedded files only.
void AppendEncryption(const std::string& path, bool streamsToo)
{
    // Reopens the file just written to get its trailer entries: /Size, /Root and /ID.
    QPDF pdf;
    pdf.processFile(path.c_str());
    OH trailer = pdf.getTrailer();
    const std::string bytes = ReadFile(path);
    // The last startxref belongs to the newest cross-reference section. The offset after it
    // becomes /Prev, chaining the new section to the old one.
    const size_t startxref = bytes.rfind("startxref");
    if (startxref == std::string::npos)
        throw std::runtime_error(path + ": no startxref");
    // 9 is the length of "startxref"; stoll skips the newline that follows it.
    const long long prev = std::stoll(bytes.substr(startxref + 9));
    // /Size is one more than the highest object number, so that number is free for the encryption
    // dictionary.
    const long long number = trailer.getKey("/Size").getIntValue();
    const std::string hash(64, 'a');
    std::ostringstream update;
    update << "\n";
    // Offsets are taken after the leading newline, because xref entries must hold the exact byte
    // position of the object and of the xref keyword.
    const size_t objectAt = bytes.size() + update.str().size();
    // With `streamsToo` false, /StmF Identity leaves streams unencrypted, and /EFF with AuthEvent
    // EFOpen covers only embedded files. With true, streams use StdCF and the event is DocOpen.
    // Strings stay Identity either way.
    update << number << " 0 obj\n<< /Filter /Standard /V 4 /R 4 /Length 128 /P -4 /O <" << hash << "> /U <" << hash
           << "> /CF << /StdCF << /CFM /AESV2 /AuthEvent /" << (streamsToo ? "DocOpen" : "EFOpen")
           << " /Length 16 >> >> /StmF /" << (streamsToo ? "StdCF" : "Identity") << " /StrF /Identity /EFF /StdCF >>\nendobj\n";
    const size_t xrefAt = bytes.size() + update.str().size();
    char entry[32];
    // An xref entry must be exactly 20 bytes: a 10-digit offset, a space, a 5-digit generation, a
    // space, "n", a space and a newline.
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", objectAt);
    // Two subsections are written: the head of the free list (object 0) and the new object. The
    // trailer repeats the original /Root and /ID and adds /Encrypt.
    update << "xref\n0 1\n0000000000 65535 f \n" << number << " 1\n" << entry << "trailer\n<< /Size " << number + 1
           << " /Root " << trailer.getKey("/Root").unparse() << " /Prev " << prev << " /Encrypt " << number
           << " 0 R /ID " << trailer.getKey("/ID").unparse() << " >>\nstartxref\n" << xrefAt << "\n%%EOF\n";
    // The update is appended rather than rewritten, so every earlier byte offset stays valid.
    std::ofstream(path, std::ios::binary | std::ios::app) << update.str();
}

// Greedy conversion from the largest value down: 14 takes "x", then "iv", giving "xiv". Zero or a
// negative number gives an empty string. `upper` shifts each lowercase letter to uppercase.
std::string Roman(int n, bool upper)
{
    static const std::pair<int, const char*> parts[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"},
                                                        {100, "c"},  {90, "xc"},  {50, "l"},  {40, "xl"},
                                                        {10, "x"},   {9, "ix"},   {5, "v"},   {4, "iv"},
                                                        {1, "i"}};
    std::string s;
    for (auto [v, t] : parts)
        while (n >= v) {
            s += t;
            n -= v;
        }
    if (upper)
        for (char& c : s)
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Formats a label as prefix plus number in the label's style. The number is the /St of the
// dictionary qpdf returns for this page, defaulting to 1. Without a label dictionary, the 1-based
// page index is used. Letter styles repeat one letter: n = 28 in style a gives (27/26+1) = 2
// copies of 'a'+1, "bb". A label with no /S yields the prefix alone.
std::string LabelText(OH label, long long pageIndex, QPDFPageLabelDocumentHelper&)
{
    if (!label.isDictionary())
        return std::to_string(pageIndex + 1);
    std::string text = label.getKey("/P").isString() ? label.getKey("/P").getUTF8Value() : "";
    long long n = label.getKey("/St").isInteger() ? label.getKey("/St").getIntValue() : 1;
    OH style = label.getKey("/S");
    if (style.isNameAndEquals("/D"))
        text += std::to_string(n);
    else if (style.isNameAndEquals("/r") || style.isNameAndEquals("/R"))
        text += Roman(static_cast<int>(n), style.isNameAndEquals("/R"));
    else if (style.isNameAndEquals("/a") || style.isNameAndEquals("/A"))
        text += std::string(static_cast<size_t>((n - 1) / 26 + 1),
                            static_cast<char>((style.isNameAndEquals("/A") ? 'A' : 'a') + (n - 1) % 26));
    return text;
}

// Returns the page index a destination points at, or -1. A string or name is looked up once in
// `named`: strings by value, names without their slash. A dictionary is replaced by its /D. The
// first array element must be a page object in `index`. Unknown names, empty arrays and pages
// outside the document all give -1.
int PageIndex(OH dest, const std::map<QPDFObjGen, int>& index, const std::map<std::string, OH>& named)
{
    if (dest.isString() || dest.isName()) {
        auto it = named.find(dest.isString() ? dest.getStringValue() : dest.getName().substr(1));
        if (it == named.end())
            return -1;
        dest = it->second;
    }
    if (dest.isDictionary())
        dest = dest.getKey("/D");
    if (!dest.isArray() || dest.getArrayNItems() == 0)
        return -1;
    auto it = index.find(dest.getArrayItem(0).getObjGen());
    return it == index.end() ? -1 : it->second;
}

// Walks a name tree depth first and stores each leaf pair. A trailing odd item is skipped, and a
// later duplicate key overwrites an earlier one.
void CollectNames(OH node, std::map<std::string, OH>& out)
{
    if (!node.isDictionary())
        return;
    OH names = node.getKey("/Names");
    if (names.isArray())
        for (int i = 0; i + 1 < names.getArrayNItems(); i += 2)
            out[names.getArrayItem(i).getStringValue()] = names.getArrayItem(i + 1);
    OH kids = node.getKey("/Kids");
    if (kids.isArray())
        for (auto& k : kids.aitems())
            CollectNames(k, out);
}

// Flattens the outline in pre-order, with depth 0 for top-level items. An action's /D is used when
// /Dest is absent, and /Count is kept with its sign. The 100000 check counts all lines in `out`,
// which every recursion level shares.
void ReadOutline(OH first, int depth, const std::map<QPDFObjGen, int>& index,
                 const std::map<std::string, OH>& named, std::vector<OutlineLine>& out)
{
    for (OH node = first; node.isDictionary() && out.size() < 100000; node = node.getKey("/Next")) {
        OutlineLine line;
        line.depth = depth;
        line.title = node.getKey("/Title").getUTF8Value();
        OH dest = node.getKey("/Dest");
        if (dest.isNull() && node.getKey("/A").isDictionary())
            dest = node.getKey("/A").getKey("/D");
        line.page = PageIndex(dest, index, named);
        line.count = node.getKey("/Count").isInteger() ? static_cast<int>(node.getKey("/Count").getIntValue()) : 0;
        out.push_back(line);
        ReadOutline(node.getKey("/First"), depth + 1, index, named, out);
    }
}

// Returns the embedded file's decoded bytes, or "(no file)" when the spec has no /EF /F stream.
std::string FileData(OH spec)
{
    OH data = spec.isDictionary() && spec.getKey("/EF").isDictionary() ? spec.getKey("/EF").getKey("/F") : OH();
    if (!data.isStream())
        return "(no file)";
    auto buffer = data.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Decodes any stream with qpdf's generalized filters. The caller must pass a stream.
std::string StreamText(OH stream)
{
    auto buffer = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// Reports each page's layers and the layer panel. A group is visible when it is listed in /ON
// under BaseState OFF, or not listed in /OFF otherwise: the lambda compares baseOff with
// membership. Page layers come only from the page's own /Resources /Properties, in key order.
void ReadLayers(QPDF& pdf, std::vector<OH> pages, PdfContents& c)
{
    OH properties = pdf.getRoot().getKey("/OCProperties");
    OH config = properties.isDictionary() ? properties.getKey("/D") : OH::newNull();
    const bool baseOff = config.isDictionary() && config.getKey("/BaseState").isNameAndEquals("/OFF");
    std::set<QPDFObjGen> listed;
    OH list = config.isDictionary() ? config.getKey(baseOff ? "/ON" : "/OFF") : OH::newNull();
    if (list.isArray())
        for (auto& g : list.aitems())
            listed.insert(g.getObjGen());
    auto visible = [&](OH group) { return baseOff == (listed.count(group.getObjGen()) > 0); };
    for (OH page : pages) {
        std::vector<std::string> layers;
        OH resources = page.getKey("/Resources");
        OH used = resources.isDictionary() ? resources.getKey("/Properties") : OH::newNull();
        if (used.isDictionary())
            for (auto& [key, group] : used.ditems())
                layers.push_back(group.getKey("/Name").getUTF8Value() + (visible(group) ? "" : " (hidden)"));
        c.pageLayers.push_back(layers);
    }
    // Walks /Order, indenting two spaces per depth. A nested array whose first item is a string
    // prints that heading at the current depth and its groups one level deeper. Example: [g1,
    // ["Group", g2]] gives "g1", "Group", "  g2".
    std::function<void(OH, int)> panel = [&](OH items, int depth) {
        if (!items.isArray())
            return;
        for (int i = 0; i < items.getArrayNItems(); ++i) {
            OH item = items.getArrayItem(i);
            const std::string indent(2 * static_cast<size_t>(depth), ' ');
            // At depth 0 a string matches neither later branch, so it adds nothing there either.
            if (item.isString() && i == 0 && depth > 0)
                continue; // the heading, listed by the caller
            if (item.isDictionary())
                c.layerPanel.push_back(indent + item.getKey("/Name").getUTF8Value());
            else if (item.isArray()) {
                const bool headed = item.getArrayNItems() > 0 && item.getArrayItem(0).isString();
                if (headed)
                    c.layerPanel.push_back(indent + item.getArrayItem(0).getUTF8Value());
                panel(item, depth + 1);
            }
        }
    };
    if (config.isDictionary())
        panel(config.getKey("/Order"), 0);
}

// First maps every annotation on every page to that page; emplace keeps the first page if an
// annotation is listed twice. Then, for each field qpdf's form helper reports, it records the
// fully qualified name and the sorted page indexes of its widgets. A widget that no page lists
// gives -1.
void ReadFields(QPDF& pdf, std::vector<OH> pages, PdfContents& c)
{
    std::map<QPDFObjGen, int> widgetPage;
    for (size_t i = 0; i < pages.size(); ++i) {
        OH annots = pages[i].getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                widgetPage.emplace(a.getObjGen(), static_cast<int>(i));
    }
    QPDFAcroFormDocumentHelper form(pdf);
    for (auto& field : form.getFormFields()) {
        c.fieldNames.push_back(field.getFullyQualifiedName());
        std::vector<int>& on = c.fieldPages[field.getFullyQualifiedName()];
        for (auto& widget : form.getAnnotationsForField(field)) {
            auto it = widgetPage.find(widget.getObjectHandle().getObjGen());
            on.push_back(it == widgetPage.end() ? -1 : it->second);
        }
        std::sort(on.begin(), on.end());
    }
}

// Collects embedded files from the name tree, then the file of each file-attachment annotation in
// page order.
void ReadAttachments(QPDF& pdf, std::vector<OH> pages, PdfContents& c)
{
    std::map<std::string, OH> files;
    OH names = pdf.getRoot().getKey("/Names");
    if (names.isDictionary())
        CollectNames(names.getKey("/EmbeddedFiles"), files);
    for (auto& [name, spec] : files)
        c.attachments[Str(name).getUTF8Value()] = FileData(spec);
    for (OH page : pages) {
        OH annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems())
                if (a.getKey("/Subtype").isNameAndEquals("/FileAttachment"))
                    c.annotationFiles.push_back(FileData(a.getKey("/FS")));
    }
}

// Runs the bytes through qpdf's deflate pipeline into a memory buffer. finish() flushes the
// compressor before the buffer is read.
std::string Deflated(const std::string& bytes)
{
    Pl_Buffer buffer("deflated");
    Pl_Flate deflate("deflate", &buffer, Pl_Flate::a_deflate);
    deflate.writeString(bytes);
    deflate.finish();
    auto data = buffer.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

// Adds each catalog part only when its field in `spec` is set.
void AddCatalogParts(QPDF& pdf, const CatalogSpec& spec)
{
    OH root = pdf.getRoot();
    if (!spec.title.empty())
        pdf.getTrailer().replaceKey("/Info", pdf.makeIndirectObject(Dict({{"Title", OH::newUnicodeString(spec.title)}})));
    if (!spec.outputProfile.empty()) {
        OH profile = OH::newStream(&pdf);
        // With compressProfile, the stored bytes are the deflated profile labelled FlateDecode, so
        // readers must decode them to get the original. /N 3 gives the profile's component count.
        if (spec.compressProfile)
            profile.replaceStreamData(Deflated(spec.outputProfile), Name("FlateDecode"), OH::newNull());
        else
            profile.replaceStreamData(spec.outputProfile, OH::newNull(), OH::newNull());
        profile.getDict().replaceKey("/N", Int(3));
        root.replaceKey("/OutputIntents",
                        OH::newArray({Dict({{"Type", Name("OutputIntent")}, {"S", Name("GTS_PDFA1")},
                                            {"OutputConditionIdentifier", Str("sRGB")}, {"DestOutputProfile", profile}})}));
    }
    if (!spec.pdfaPart.empty()) {
        // XMP packet whose only properties are the PDF/A part and conformance from `spec`.
        const std::string xmp = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\">"
                                "<pdfaid:part>" + spec.pdfaPart + "</pdfaid:part><pdfaid:conformance>" +
                                spec.pdfaConformance + "</pdfaid:conformance></rdf:Description></rdf:RDF>"
                                "</x:xmpmeta><?xpacket end=\"w\"?>";
        OH metadata = OH::newStream(&pdf, xmp);
        metadata.getDict().replaceKey("/Type", Name("Metadata"));
        metadata.getDict().replaceKey("/Subtype", Name("XML"));
        root.replaceKey("/Metadata", metadata);
    }
    if (!spec.pageMode.empty())
        root.replaceKey("/PageMode", Name(spec.pageMode));
    if (!spec.pageLayout.empty())
        root.replaceKey("/PageLayout", Name(spec.pageLayout));
    if (spec.displayDocTitle)
        root.replaceKey("/ViewerPreferences", Dict({{"DisplayDocTitle", OH::newBool(true)}}));
    // One script object serves both as the open action and as the "greeting" entry of the
    // JavaScript name tree. /Names is reused so that destination and attachment trees survive.
    if (spec.scripts) {
        OH script = pdf.makeIndirectObject(Dict({{"S", Name("JavaScript")}, {"JS", Str("app.alert('hi');")}}));
        root.replaceKey("/OpenAction", script);
        OH names = root.getKey("/Names");
        if (!names.isDictionary()) {
            names = OH::newDictionary();
            root.replaceKey("/Names", names);
        }
        names.replaceKey("/JavaScript", Dict({{"Names", OH::newArray({Str("greeting"), script})}}));
    }
}

} // namespace

// Steps run in a fixed order. Layers come first so that page content can refer to groups[k]. Pages
// come before the outline, destinations, links, fields and attachments, which all index `pages`;
// pages.at throws std::out_of_range on a bad index. Name-tree destinations replace /Names before
// attachments and scripts add to it.
void WritePdf(const std::string& path, const PdfPlan& plan)
{
    QPDF pdf;
    pdf.emptyPDF();
    OH font = pdf.makeIndirectObject(
        Dict({{"Type", Name("Font")}, {"Subtype", Name("Type1")}, {"BaseFont", Name("Helvetica")}}));
    OH resources = Dict({{"Font", Dict({{"F1", font}})}});
    OH pagesNode = pdf.getRoot().getKey("/Pages");
    // Puts the box and resources on the page tree root, so the pages carry neither and readers
    // must inherit them.
    if (plan.inheritedMediaBox) {
        pagesNode.replaceKey("/MediaBox", Rect(0, 0, 612, 792));
        pagesNode.replaceKey("/Resources", resources);
    }
    std::vector<OH> pages;
    std::vector<OH> groups;
    if (!plan.layers.empty())
        AddLayers(pdf, plan.layers, groups);
    for (int i = 0; i < plan.pages; ++i) {
        // The text "marker-i" is both drawn and stored in /VmMarker; ReadPdf returns it so tests
        // can check page order.
        std::string marker = plan.marker + "-" + std::to_string(i);
        std::string content = "BT /F1 24 Tf 72 700 Td (" + marker + ") Tj ET\n";
        // Each page gets a shallow copy, so that adding /Properties or /XObject to it leaves the
        // shared dictionary unchanged. With inherited resources, a page gets its own copy only
        // when it needs layers or an image.
        OH pageResources = plan.inheritedMediaBox ? OH::newNull() : resources.shallowCopy();
        for (size_t k = 0; k < plan.layers.size(); ++k) {
            const std::vector<int>& on = plan.layers[k].pages;
            if (std::find(on.begin(), on.end(), i) == on.end())
                continue;
            // Tag "Lk" binds this marked-content run to group k. Each layer's text sits 20 units
            // lower: k = 2 is drawn at 580.
            const std::string tag = "L" + std::to_string(k);
            content += "/OC /" + tag + " BDC BT /F1 12 Tf 72 " + std::to_string(600 - 20 * k) + " Td (" +
                       plan.layers[k].name + ") Tj ET EMC\n";
            if (pageResources.isNull())
                pageResources = resources.shallowCopy();
            if (!pageResources.getKey("/Properties").isDictionary())
                pageResources.replaceKey("/Properties", OH::newDictionary());
            pageResources.getKey("/Properties").replaceKey("/" + tag, groups[k]);
        }
        if (plan.payloadBytes > 0) {
            // Height rounds up to whole rows of 1024 bytes: 2500 payload bytes give 3 rows, or
            // 3072 bytes.
            size_t width = 1024, height = (plan.payloadBytes + width - 1) / width;
            std::string data(width * height, '\0');
            // The seed depends on the page index, so each page's image bytes differ. Every byte is
            // the top 8 bits of a state that advances by a fixed multiply-add.
            unsigned state = static_cast<unsigned>(i * 2654435761u + 1);
            for (char& c : data) {
                state = state * 1103515245u + 12345u;
                c = static_cast<char>(state >> 24);
            }
            OH image = OH::newStream(&pdf, data);
            image.getDict().replaceKey("/Type", Name("XObject"));
            image.getDict().replaceKey("/Subtype", Name("Image"));
            image.getDict().replaceKey("/Width", Int(static_cast<long long>(width)));
            image.getDict().replaceKey("/Height", Int(static_cast<long long>(height)));
            image.getDict().replaceKey("/ColorSpace", Name("DeviceGray"));
            image.getDict().replaceKey("/BitsPerComponent", Int(8));
            if (pageResources.isNull())
                pageResources = resources.shallowCopy();
            // Each page has at most one image, named Im0, drawn 200 units square.
            pageResources.replaceKey("/XObject", Dict({{"Im0", image}}));
            content += "q 200 0 0 200 100 100 cm /Im0 Do Q\n";
        }
        OH page = pdf.makeIndirectObject(Dict({{"Type", Name("Page")}, {"VmMarker", Str(marker)},
                                               {"Contents", OH::newStream(&pdf, content)}}));
        if (!plan.inheritedMediaBox)
            page.replaceKey("/MediaBox", Rect(0, 0, 612, 792));
        if (!pageResources.isNull())
            page.replaceKey("/Resources", pageResources);
        // The handle is taken back from the page list, so that later references use the page as it
        // sits in the page tree.
        pdf.addPage(page, false);
        pages.push_back(pdf.getAllPages().back());
    }
    if (!plan.outlines.empty()) {
        OH root = pdf.makeIndirectObject(Dict({{"Type", Name("Outlines")}}));
        long visible = 0;
        MakeOutline(pdf, plan.outlines, root, pages, visible);
        // The outline root's /Count is the total computed by MakeOutline.
        root.replaceKey("/Count", Int(visible));
        pdf.getRoot().replaceKey("/Outlines", root);
    }
    // The map sorts the keys as the name tree needs. The new /Names dictionary replaces any
    // existing one.
    if (!plan.nameTreeDests.empty()) {
        std::map<std::string, OH> sorted;
        for (auto& [name, page] : plan.nameTreeDests)
            sorted[name] = FitDest(pages.at(page));
        OH names = OH::newArray();
        for (auto& [name, dest] : sorted) {
            names.appendItem(Str(name));
            names.appendItem(dest);
        }
        pdf.getRoot().replaceKey("/Names", Dict({{"Dests", pdf.makeIndirectObject(Dict({{"Names", names}}))}}));
    }
    // Older form of named destinations: a dictionary keyed by name objects.
    if (!plan.dictDests.empty()) {
        OH dests = OH::newDictionary();
        for (auto& [name, page] : plan.dictDests)
            dests.replaceKey("/" + name, FitDest(pages.at(page)));
        pdf.getRoot().replaceKey("/Dests", pdf.makeIndirectObject(dests));
    }
    for (const LinkSpec& l : plan.links) {
        OH page = pages.at(l.fromPage);
        if (!page.getKey("/Annots").isArray())
            page.replaceKey("/Annots", OH::newArray());
        page.getKey("/Annots").appendItem(pdf.makeIndirectObject(LinkAnnot(l, pages)));
    }
    // The number tree takes the plan's labels in the order given, so their startPage values must
    // already ascend. The style character becomes the /S name, e.g. 'r' gives /r.
    if (!plan.labels.empty()) {
        OH nums = OH::newArray();
        for (const LabelSpec& l : plan.labels) {
            OH label = Dict({{"S", Name(std::string(1, l.style))}, {"St", Int(l.first)}});
            if (!l.prefix.empty())
                label.replaceKey("/P", Str(l.prefix));
            nums.appendItem(Int(l.startPage));
            nums.appendItem(label);
        }
        pdf.getRoot().replaceKey("/PageLabels", Dict({{"Nums", nums}}));
    }
    // No field is made when formField is empty; otherwise max(formFields, 1) fields are made, all
    // on the first page. With 3, the names are "N", "N 2" and "N 3".
    for (int i = 0; i < (plan.formField.empty() ? 0 : std::max(plan.formFields, 1)); ++i)
        AddFormField(pdf, pages.at(0), i == 0 ? plan.formField : plan.formField + " " + std::to_string(i + 1));
    if (!plan.spanningField.empty())
        AddSpanningField(pdf, pages, plan.spanningField, plan.fieldParent);
    if (!plan.attachments.empty())
        AddAttachments(pdf, plan.attachments, pages);
    if (!plan.uriBase.empty())
        pdf.getRoot().replaceKey("/URI", Dict({{"Base", Str(plan.uriBase)}}));

    AddCatalogParts(pdf, plan.catalog);

    // A static ID makes repeated runs produce the same bytes; AppendEncryption later copies this
    // /ID.
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(true);
    // The empty first argument of OwnerOnly and the RC4/AES kinds means the file opens without a
    // user password. AttachmentsOnly and PagesToo are written unencrypted here and updated after
    // writing.
    switch (plan.lock) {
    case PdfPlan::Lock::None: break;
    case PdfPlan::Lock::OwnerOnly:
        w.setR6EncryptionParameters("", "owner-secret", true, false, false, false, false, false, qpdf_r3p_none, true);
        break;
    case PdfPlan::Lock::UserPassword:
        w.setR6EncryptionParameters("user-secret", "owner-secret", true, true, true, true, true, true, qpdf_r3p_full,
                                    true);
        break;
    case PdfPlan::Lock::Rc4Bits40:
        w.setR2EncryptionParametersInsecure("", "owner-secret", true, false, false, false);
        break;
    case PdfPlan::Lock::Rc4Bits128:
        w.setR3EncryptionParametersInsecure("", "owner-secret", true, false, false, false, false, false, qpdf_r3p_full);
        break;
    case PdfPlan::Lock::Aes128:
        w.setR4EncryptionParametersInsecure("", "owner-secret", true, false, false, false, false, false, qpdf_r3p_full,
                                            true, true);
        break;
    case PdfPlan::Lock::AttachmentsOnly:
    case PdfPlan::Lock::PagesToo:
        break;
    }
    w.write();
    // Runs only after write() has closed the file, because it reads that file and appends to it.
    if (plan.lock == PdfPlan::Lock::AttachmentsOnly || plan.lock == PdfPlan::Lock::PagesToo)
        AppendEncryption(path, plan.lock == PdfPlan::Lock::PagesToo);
}

// Reads the test-visible parts of a PDF. qpdf warnings are suppressed, but a file that cannot be
// opened still throws from processFile.
PdfContents ReadPdf(const std::string& path)
{
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    PdfContents c;
    std::map<QPDFObjGen, int> index;
    std::vector<OH> pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        index[pages[i].getObjGen()] = static_cast<int>(i);
        OH m = pages[i].getKey("/VmMarker");
        // A page without a string /VmMarker yields an empty marker, so indexes stay aligned with
        // pages.
        c.markers.push_back(m.isString() ? m.getStringValue() : "");
    }
    std::map<std::string, OH> named;
    OH names = pdf.getRoot().getKey("/Names");
    if (names.isDictionary())
        CollectNames(names.getKey("/Dests"), named);
    // emplace keeps entries from the name tree, so on a duplicate name the tree wins over /Dests.
    OH dests = pdf.getRoot().getKey("/Dests");
    if (dests.isDictionary())
        for (auto& [k, v] : dests.ditems())
            named.emplace(k.substr(1), v);
    for (auto& [name, dest] : named)
        c.namedDests.emplace_back(name, PageIndex(dest, index, {}));
    OH outlines = pdf.getRoot().getKey("/Outlines");
    if (outlines.isDictionary())
        ReadOutline(outlines.getKey("/First"), 0, index, named, c.outline);
    for (OH page : pages) {
        std::vector<int> targets;
        OH annots = page.getKey("/Annots");
        if (annots.isArray())
            for (auto& a : annots.aitems()) {
                if (!a.getKey("/Subtype").isNameAndEquals("/Link"))
                    continue;
                OH action = a.getKey("/A");
                // URI links go to `uris` and are left out of linkTargets; other links give a page
                // index or -1.
                if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/URI")) {
                    c.uris.push_back(action.getKey("/URI").getStringValue());
                    continue;
                }
                OH dest = a.getKey("/Dest");
                if (dest.isNull() && action.isDictionary())
                    dest = action.getKey("/D");
                targets.push_back(PageIndex(dest, index, named));
            }
        c.linkTargets.push_back(targets);
    }
    ReadFields(pdf, pages, c);
    ReadLayers(pdf, pages, c);
    ReadAttachments(pdf, pages, c);
    QPDFPageLabelDocumentHelper labels(pdf);
    // pageLabels stays empty when the document has no labels, rather than holding default numbers.
    if (labels.hasPageLabels())
        for (size_t i = 0; i < pages.size(); ++i)
            c.pageLabels.push_back(LabelText(labels.getLabelForPage(static_cast<long long>(i)),
                                             static_cast<long long>(i), labels));
    return c;
}

// Reads the info dictionary and catalog flags. Keys that are absent or of the wrong type leave
// their fields at the defaults of CatalogContents.
CatalogContents ReadCatalog(const std::string& path)
{
    QPDF pdf;
    pdf.processFile(path.c_str());
    CatalogContents c;
    OH info = pdf.getTrailer().getKey("/Info");
    const std::pair<const char*, std::string*> texts[] = {
        {"/Title", &c.title}, {"/Producer", &c.producer}, {"/CreationDate", &c.creationDate}, {"/ModDate", &c.modDate}};
    for (const auto& [key, text] : texts)
        if (info.getKey(key).isString())
            *text = info.getKey(key).getUTF8Value();
    OH root = pdf.getRoot();
    if (root.getKey("/Metadata").isStream())
        c.xmp = StreamText(root.getKey("/Metadata"));
    if (root.getKey("/OutputIntents").isArray())
        for (OH intent : root.getKey("/OutputIntents").aitems())
            c.outputProfiles.push_back(StreamText(intent.getKey("/DestOutputProfile")));
    if (root.getKey("/PageMode").isName())
        c.pageMode = root.getKey("/PageMode").getName().substr(1);
    if (root.getKey("/PageLayout").isName())
        c.pageLayout = root.getKey("/PageLayout").getName().substr(1);
    OH prefs = root.getKey("/ViewerPreferences");
    c.displayDocTitle = prefs.isDictionary() && prefs.getKey("/DisplayDocTitle").isBool() &&
                        prefs.getKey("/DisplayDocTitle").getBoolValue();
    c.openAction = root.hasKey("/OpenAction");
    c.javaScript = root.getKey("/Names").isDictionary() && root.getKey("/Names").hasKey("/JavaScript");
    return c;
}
