// Inputs that readers open although the way into them is lost: no trailer,
// a trailer that names no catalog, or a catalog whose page tree is gone.
// Readers find the catalog among the file's objects and, failing a page
// tree, list the page objects themselves; so does the merge, with a warning.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include <memory>
#include <string>
#include <vector>

class PooledFileSource;

// Whether libqpdf gave up on the file because it found no trailer at all.
bool LacksTrailer(const QPDFExc& e);

// Reads the file again as if an empty trailer followed its last byte, so that
// libqpdf rebuilds its index from the objects (those in object streams
// included), then repairs it as RepairDocument does. Returns null when the
// objects hold no document, or hold an encryption dictionary: without its
// trailer an encrypted file cannot be decrypted. Adds to `repairs` what was
// rebuilt.
std::unique_ptr<QPDF> OpenWithoutTrailer(const std::shared_ptr<PooledFileSource>& source,
                                         std::vector<std::string>& repairs);

// Gives the document the catalog its trailer lacks (the object of /Type
// /Catalog) and the page tree its catalog lacks (the objects of /Type /Page,
// in the order of their numbers). Leaves a document with neither as it is.
// Adds to `repairs` what was rebuilt.
void RepairDocument(QPDF& pdf, std::vector<std::string>& repairs);

// The warning for an input so repaired.
std::string RepairSummary(const std::vector<std::string>& repairs);
