// Builds small PDF files for the merge program's tests and benchmark, and
// reads merged files back. Every page carries its marker twice: as the key
// /VmMarker of the page dictionary and as text in its content.
#pragma once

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

struct PdfPlan {
    int pages = 1;
    std::string marker = "p";                 // page i carries marker + "-" + i
    std::vector<OutlineSpec> outlines;
    std::vector<std::pair<std::string, int>> nameTreeDests; // /Names /Dests, string keys
    std::vector<std::pair<std::string, int>> dictDests;     // /Dests, name keys
    std::vector<LinkSpec> links;
    std::vector<LabelSpec> labels;
    std::string formField;                    // a text field of this name on page 0
    size_t payloadBytes = 0;                  // an image of this size on each page
    bool inheritedMediaBox = true;            // MediaBox and Resources on the page tree node
    // OwnerOnly is AES-256; the older methods, owner password only too, are
    // spelled out.
    enum class Lock { None, OwnerOnly, UserPassword, Rc4Bits40, Rc4Bits128, Aes128 } lock = Lock::None;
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
};

PdfContents ReadPdf(const std::string& path);
