// Tagged PDF files for the merge program's tests, and their logical
// structure read back the way a screen reader follows it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TaggedPlan {
    // Per page, its texts in reading order. The first text of each page is a
    // heading of the custom role `headingRole` with the class `alignClass`,
    // and carries the ID "h<page>"; the others are paragraphs.
    std::vector<std::vector<std::string>> pages{{"text"}};
    std::string lang;                  // the catalog's /Lang, none when empty
    bool marked = true;                // /MarkInfo /Marked
    bool tree = true;                  // without it the pages still carry /StructParents
    std::string headingRole = "Heading";
    std::string headingMapsTo = "H1";  // the standard role /RoleMap maps it to
    std::string alignClass = "centred";
    std::string align = "Center";      // the class's /TextAlign
    bool link = true;                  // a link on the first page, tagged as /Link
    // With `link`: the link's web address, and the catalog's /URI /Base
    // that a relative one is read against; no action when empty.
    std::string linkUri;
    std::string uriBase;
    // With `link`: an image on the first page, tagged as /Figure through an
    // object reference (the image holds a parent tree key of its own).
    bool figure = true;
    // The image holds its parent tree key (/StructParent); without it, as
    // some producers write, it is page content like any other.
    bool imageKey = true;
    bool ids = true;                   // the headings' IDs, and the ID tree
    bool objectStreams = false;        // the objects stored in object streams
    enum class Damage { None, RootNotDictionary, ElementInItself, ParentTreeNotTree, KidNotElement } damage =
        Damage::None;
};

void WriteTaggedPdf(const std::string& path, const TaggedPlan& plan);

struct TaggedContents {
    std::optional<bool> marked;      // /MarkInfo /Marked
    std::string lang;                // the catalog's /Lang
    std::string top;                 // the role of the root's one element
    // The elements that one holds: "<role> <title> <lang>".
    std::vector<std::string> parts;
    // Every content item in the order of the tree: "<page> <standard
    // role>[/<align>] <text>" for text, "<page> <standard role> <annotation
    // subtype>" for an annotation.
    std::vector<std::string> reading;
    // What a reader going from content back to the tree finds wrong: a
    // parent tree entry that is not the element holding the item, a key at or
    // past /ParentTreeNextKey, an ID tree entry whose element has another ID,
    // an element whose /P is not the element (or root) holding it.
    std::vector<std::string> faults;
    std::vector<std::string> ids;    // the ID tree's keys, sorted
    std::vector<bool> pageKeys;      // per page: whether it has /StructParents
    // The web addresses of the annotations the tree's object references lead to.
    std::vector<std::string> linkUris;
};

TaggedContents ReadTagged(const std::string& path);
