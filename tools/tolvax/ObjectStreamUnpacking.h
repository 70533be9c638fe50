// libqpdf parses a whole object stream to read any one object in it: reading
// the page tree of a file that packs its objects in object streams meant
// parsing most of the file. A clean such file is shown to libqpdf with every
// packed object written out after the file's end (PooledFileSource::Append)
// and a cross-reference section of its own, so that libqpdf parses only the
// objects it is asked for.
#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/Types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PooledFileSource;
class QPDF;

// Where each object was packed: its object stream and index there.
using PackedObjects = std::map<QPDFObjGen, std::pair<int, int>>;

// One object of an object stream: its number and where its text lies in the
// stream's decoded data.
struct PackedObject {
    int number = 0;
    size_t begin = 0;
    size_t length = 0;
};

// The objects of an object stream's decoded `data`, by index, read from its
// header of `count` number and offset pairs, the objects starting at
// `first`; nothing when the header does not read so.
std::optional<std::vector<PackedObject>> ObjectStreamContents(std::string_view data, long long count, long long first);

// Appends to `appendix`, which is to follow `fileSize` bytes of file, a
// cross-reference stream of where each object is (an offset and a
// generation; -1 for none) and `trailerKeys` (" /Root 1 0 R ..."), and the
// startxref that leads to it: libqpdf reads a table's text line by line, at
// thousands of instructions an entry. Uncompressed; the object numbered after
// the last one. False when an offset does not fit its 5 bytes.
bool AppendCrossReferences(std::string& appendix, qpdf_offset_t fileSize,
                           const std::vector<std::pair<qpdf_offset_t, int>>& entries, std::string_view trailerKeys);

// Appends the unpacked objects to `source`, which `pdf` was opened from;
// nothing when the file packs no objects or an object stream cannot be read
// (then `source` is left as it was). Open the file again afterwards.
std::optional<PackedObjects> UnpackObjectStreams(QPDF& pdf, PooledFileSource& source);
