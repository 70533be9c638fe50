// Builds small PDF files for the merge program's tests and benchmark, and
// reads merged files back. Every page carries its marker twice: as the key
// /VmMarker of the page dictionary and as text in its content.
#pragma once

#include <map>
#include <string>
#include <vector>

struct OutlineSpec {
    std::string title;
    int page = 0;      // index of the target page, -1 for none
    bool open = false;
    std::string named; // when set, the bookmark goes through this named destination
    std::vector<OutlineSpec> kids;
};

struct LinkSpec {
    enum class Kind { Page, NamedString, NamedName, GoToAction, Uri };
    int fromPage = 0;
    Kind kind = Kind::Page;
    int toPage = 0;         // Kind::Page
    std::string target;     // name for the named kinds and GoToAction, address for Uri
};

struct LabelSpec {
    int startPage = 0;
    char style = 'D'; // D, r, R, a, A
    std::string prefix;
    int first = 1;
};

struct LayerSpec {
    std::string name;
    bool visible = true;     // in the default configuration
    std::vector<int> pages;  // pages whose content draws in this layer
};

struct AttachmentSpec {
    std::string name;        // in the /EmbeddedFiles name tree and as the file name
    std::string content;
    int annotationPage = -1; // also shown by a file attachment annotation on this page
};

// What the document says about itself as a whole; empty fields add nothing.
struct CatalogSpec {
    std::string title;                       // /Info /Title
    std::string outputProfile;               // the bytes of an output intent's colour profile
    bool compressProfile = false;            // stored Flate-compressed
    std::string pdfaPart, pdfaConformance;   // a PDF/A claim in the catalog's XMP packet
    std::string pageMode, pageLayout;        // names, without the slash
    bool displayDocTitle = false;            // in /ViewerPreferences
    bool scripts = false;                    // a document-level JavaScript and an /OpenAction
};

struct PdfPlan {
    int pages = 1;
    std::string marker = "p";                 // page i carries marker + "-" + i
    std::vector<OutlineSpec> outlines;
    std::vector<std::pair<std::string, int>> nameTreeDests; // /Names /Dests, string keys
    std::vector<std::pair<std::string, int>> dictDests;     // /Dests, name keys
    std::vector<LinkSpec> links;
    std::vector<LabelSpec> labels;
    std::string formField;                    // a text field of this name (UTF-8) on page 0
    int formFields = 1;                       // more of them: "name 2", "name 3", ...
    // A text field below the top-level field `fieldParent` (when set) with a
    // widget on each of the first two pages.
    std::string spanningField;
    std::string fieldParent;
    std::vector<LayerSpec> layers;            // optional content groups
    std::vector<AttachmentSpec> attachments;
    std::string uriBase;                      // the catalog's /URI /Base
    size_t payloadBytes = 0;                  // an image of this size on each page
    bool inheritedMediaBox = true;            // MediaBox and Resources on the page tree node
    // OwnerOnly is AES-256; the older methods, owner password only too, are
    // spelled out.
    // AttachmentsOnly: a password protects the embedded files only (/EFF,
    // strings and streams in clear); PagesToo is the same but with streams
    // encrypted as well. Both are added as an update to the written file.
    enum class Lock { None, OwnerOnly, UserPassword, Rc4Bits40, Rc4Bits128, Aes128, AttachmentsOnly, PagesToo } lock =
        Lock::None;
    CatalogSpec catalog;
};

void WritePdf(const std::string& path, const PdfPlan& plan);

// One outline item as read back: depth 0 is the top level.
struct OutlineLine {
    int depth = 0;
    std::string title;
    int page = -1;  // index of the target page in the file, -1 for none
    int count = 0;  // /Count as stored (sign = open state)
    bool operator==(const OutlineLine&) const = default;
};

struct PdfContents {
    std::vector<std::string> markers;           // per page
    std::vector<OutlineLine> outline;           // depth-first
    std::vector<std::pair<std::string, int>> namedDests; // name tree: name -> page index
    std::vector<std::vector<int>> linkTargets;  // per page: target page of each internal link, -1 if none
    std::vector<std::string> uris;              // URI links, all pages
    std::vector<std::string> fieldNames;        // fully qualified form field names
    std::vector<std::string> pageLabels;        // label text per page, empty without labels
    // Per page: each layer its content draws in, with whether the default
    // configuration shows it ("name" or "name (hidden)").
    std::vector<std::vector<std::string>> pageLayers;
    // The layer panel as listed by the default configuration's /Order: one
    // line per heading or layer, indented by two spaces per level.
    std::vector<std::string> layerPanel;
    // Fully qualified field name -> the pages of its widgets, in page order.
    std::map<std::string, std::vector<int>> fieldPages;
    // /EmbeddedFiles: name -> file content; and the content of every file
    // attachment annotation's file, page by page.
    std::map<std::string, std::string> attachments;
    std::vector<std::string> annotationFiles;
};

PdfContents ReadPdf(const std::string& path);

// The merged document's view of itself, read back.
struct CatalogContents {
    std::string title, producer, creationDate, modDate; // /Info
    std::string xmp;                                    // the catalog's /Metadata
    std::vector<std::string> outputProfiles;            // decoded, one per output intent
    std::string pageMode, pageLayout;                   // without the slash
    bool displayDocTitle = false;
    bool openAction = false, javaScript = false;
};

CatalogContents ReadCatalog(const std::string& path);
