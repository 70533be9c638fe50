// libqpdf reads a cross-reference table's text line by line, at thousands of
// instructions an entry: most of the time it takes to open a file of many
// small objects, and to read a merged file back. A file whose tables read
// cleanly is shown to libqpdf with the same entries appended as one
// cross-reference stream (ObjectStreamUnpacking.h); its objects stay where
// they are. Anything libqpdf would warn of or read differently (a hybrid or
// encrypted file, an entry not written to the letter, a wrong /Size, an
// object listed with two generations...) leaves the file as it is, for
// libqpdf to read and, if need be, repair.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/Types.h>

#include <map>
#include <vector>

class PooledFileSource;
class QPDFXRefEntry;

// Where each object of a file is, by number: a smaller copy of the table
// than libqpdf's map of entries.
class ObjectTable {
public:
    struct Place {
        qpdf_offset_t offset = 0;
        int generation = 0;
        char type = 0; // 1: at `offset`; 2: in an object stream; 0: not listed
    };

    ObjectTable() = default;
    explicit ObjectTable(const std::map<QPDFObjGen, QPDFXRefEntry>& entries);
    void Set(int number, Place place);
    // The object's place, if the table lists that number and generation.
    const Place* Find(QPDFObjGen og) const;

private:
    std::vector<Place> m_places;
};

// Appends the stream to `source`; false, changing nothing, when the file
// does not end in cross-reference tables that read cleanly. Call it before
// libqpdf opens the file; if libqpdf then warns, drop the appendix and open
// the file again. `table`, when given, is filled with where the objects are.
bool AppendTablesAsStream(PooledFileSource& source, ObjectTable* table = nullptr);
