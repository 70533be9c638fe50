#pragma once
#include <QString>

#include <optional>
#include <vector>

class QXmlStreamReader;

// The parts of an update manifest that the update record reads, as the
// document holds them: the "update" elements that are direct children of the
// first "updateinfo" element in document order (the document element itself,
// or one nested anywhere in it). Names are matched exactly as written.
struct ManifestApp {
    QString ver;      // attribute "ver", empty when missing
    QString vdate;    // attribute "vdate", empty when missing
    QString info;     // the text of the first "info" child, trimmed
    QString downAddr; // the text of the first "downaddr" child, trimmed
};

struct ManifestEntry {
    QString enable;                 // attribute "enable", "false" when missing
    QString appType;                // attribute "apptype", empty when missing
    std::optional<ManifestApp> app; // the first "app" child
};

// Reads the whole document. Nothing comes back unless it is one well-formed
// XML document (one root element, every entity defined, no attribute twice)
// whose elements nest at most kMaxManifestDepth deep. An element's text is
// that of all its descendants; character data between two pieces of markup
// that is only blanks (the indentation of a hand-written manifest) is left out.
std::optional<std::vector<ManifestEntry>> ReadManifest(QXmlStreamReader& reader);
