/*
 * Lets each object packed in an object stream be read at an offset of its own. UnpackObjectStreams
 * copies every packed object's text out of its decoded stream into an appendix of plain numbered
 * objects. After them comes a cross-reference stream that points packed objects at their copies
 * and all other objects at their old offsets, and the appendix is added to the source.
 * ObjectStreamContents splits a stream's data with its header of number/offset pairs, and
 * AppendCrossReferences writes the closing table. Any inconsistency returns nullopt before the
 * source is touched.
 */
#include "ObjectStreamUnpacking.h"

#include "PooledFileSource.h"
#include "RawLexer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <climits>
#include <string_view>
#include <vector>

namespace {

using OH = QPDFObjectHandle;

} // namespace

std::optional<std::vector<PackedObject>> ObjectStreamContents(std::string_view data, long long count, long long first)
{
    // A negative count or first is rejected, and so is a first past the end of the data.
    if (count < 0 || first < 0 || static_cast<unsigned long long>(first) > data.size())
        return std::nullopt;
    const size_t begin = static_cast<size_t>(first);
    const std::string_view header = data.substr(0, begin);
    std::vector<std::pair<long long, long long>> pairs;
    size_t at = 0;
    // The header holds `count` pairs: an object number and an offset relative to `first`. A number
    // that ParseCount cannot read ends the whole call with nullopt.
    for (long long i = 0; i < count; ++i) {
        long long numbers[2];
        for (long long& n : numbers) {
            at = raw::SkipSpace(header, at);
            size_t end = at;
            while (end < header.size() && header[end] >= '0' && header[end] <= '9')
                ++end;
            const std::optional<long long> value = raw::ParseCount(header.substr(at, end - at));
            if (!value)
                return std::nullopt;
            n = *value;
            at = end;
        }
        pairs.emplace_back(numbers[0], numbers[1]);
    }
    std::vector<PackedObject> objects;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const size_t from = begin + static_cast<size_t>(pairs[i].second);
        // Each object runs up to the next one's offset, and the last runs to the end of the data.
        // Example: first 10 with offsets 0 and 7 in 30 bytes gives spans 10–17 and 17–30.
        const size_t to = i + 1 < pairs.size() ? begin + static_cast<size_t>(pairs[i + 1].second) : data.size();
        // Offsets must not decrease, and object numbers must fit an int.
        if (from > to || to > data.size() || pairs[i].first > INT_MAX)
            return std::nullopt;
        objects.push_back({static_cast<int>(pairs[i].first), from, to - from});
    }
    return objects;
}

namespace {

// The keys the file is read by, from its trailer, as written. Not libqpdf's
// unparse(), which asks each value whether it is null and so parsed the
// catalog's whole object stream in the document about to be thrown away.
std::string TrailerKeys(OH trailer)
{
    std::string text;
    for (const char* key : {"/Root", "/Info", "/ID"}) {
        OH value = trailer.getKey(key);
        if (value.isIndirect())
            text += std::string(" ") + key + " " + value.getObjGen().unparse(' ') + " R";
        else if (value.isArray() || value.isDictionary())
            text += std::string(" ") + key + " " + value.unparse();
    }
    return text;
}

} // namespace

bool AppendCrossReferences(std::string& appendix, qpdf_offset_t fileSize,
                           const std::vector<std::pair<qpdf_offset_t, int>>& entries, std::string_view trailerKeys)
{
    // With five offset bytes, the table's own offset must be below 2^40; otherwise the call
    // returns false and nothing is appended.
    constexpr int kOffsetBytes = 5;
    // The stream takes the number one past the largest entry, so /Size is self+1.
    const size_t self = entries.size();
    const qpdf_offset_t at = fileSize + static_cast<qpdf_offset_t>(appendix.size());
    if (at >= (qpdf_offset_t(1) << (8 * kOffsetBytes)))
        return false;
    constexpr size_t kEntryBytes = 3 + kOffsetBytes;
    std::string data((self + 1) * kEntryBytes, '\0');
    char* next = data.data();
    // Each entry is 8 bytes, big-endian: type, a 5-byte offset and a 2-byte generation, matching
    // /W [1 5 2].
    auto put = [&](int type, qpdf_offset_t offset, int generation) {
        *next++ = static_cast<char>(type);
        for (int shift = 8 * (kOffsetBytes - 1); shift >= 0; shift -= 8)
            *next++ = static_cast<char>((offset >> shift) & 0xff);
        *next++ = static_cast<char>((generation >> 8) & 0xff);
        *next++ = static_cast<char>(generation & 0xff);
    };
    // Object 0 heads the free list with generation 65535. Numbers without an offset become free
    // entries with generation 1, and the last entry is the table itself at `at`.
    put(0, 0, 65535);
    for (size_t n = 1; n < self; ++n) {
        if (entries[n].first >= 0)
            put(1, entries[n].first, entries[n].second);
        else
            put(0, 0, 1);
    }
    put(1, at, 0);
    appendix += std::to_string(self) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(self + 1) + " /W [1 " +
                std::to_string(kOffsetBytes) + " 2] /Length " + std::to_string(data.size()) + std::string(trailerKeys) +
                " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return true;
}

std::optional<PackedObjects> UnpackObjectStreams(QPDF& pdf, PooledFileSource& source)
{
    PackedObjects packed;
    // Members are grouped by stream so that each stream is decoded once.
    std::map<int, std::vector<std::pair<QPDFObjGen, int>>> byStream;
    int largest = 0;
    const std::map<QPDFObjGen, QPDFXRefEntry> table = pdf.getXRefTable();
    for (const auto& [og, entry] : table) {
        largest = std::max(largest, og.getObj());
        if (entry.getType() == 2) {
            packed.emplace(og, std::make_pair(entry.getObjStreamNumber(), entry.getObjStreamIndex()));
            byStream[entry.getObjStreamNumber()].emplace_back(og, entry.getObjStreamIndex());
        }
    }
    // Without packed objects there is nothing to unpack, and the source is left unchanged.
    if (packed.empty())
        return std::nullopt;

    const qpdf_offset_t fileSize = source.Size();
    // The appendix starts with a newline, so its first object starts on a line of its own after
    // the file's last byte.
    std::string appendix = "\n";
    std::map<int, qpdf_offset_t> unpackedAt;
    try {
        for (const auto& [number, members] : byStream) {
            OH stream = pdf.getObjectByID(number, 0);
            if (!stream.isStream())
                return std::nullopt;
            const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
            const std::string_view text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
            OH count = stream.getDict().getKey("/N"), first = stream.getDict().getKey("/First");
            if (!count.isInteger() || !first.isInteger())
                return std::nullopt;
            const auto objects = ObjectStreamContents(text, count.getIntValue(), first.getIntValue());
            if (!objects)
                return std::nullopt;
            for (const auto& [og, index] : members) {
                // The stream's header must list this object at the index the xref gives, and its
                // generation must be 0.
                if (index < 0 || static_cast<size_t>(index) >= objects->size() ||
                    (*objects)[static_cast<size_t>(index)].number != og.getObj() || og.getGen() != 0)
                    return std::nullopt;
                const PackedObject& object = (*objects)[static_cast<size_t>(index)];
                // The appendix goes at the end of the source, so each copy's offset is the file
                // size plus what precedes it in the appendix.
                unpackedAt[og.getObj()] = fileSize + static_cast<qpdf_offset_t>(appendix.size());
                appendix += std::to_string(og.getObj()) + " 0 obj\n";
                appendix += text.substr(object.begin, object.length);
                appendix += "\nendobj\n";
            }
        }
    } catch (const std::exception&) {
        // Exceptions while decoding also give up rather than propagate.
        return std::nullopt;
    }

    // The table of every object: where it was, or where it now is.
    std::vector<std::pair<qpdf_offset_t, int>> entries(static_cast<size_t>(largest) + 1, {-1, 0});
    for (const auto& [og, entry] : table)
        if (entry.getType() == 1)
            entries[static_cast<size_t>(og.getObj())] = {entry.getOffset(), og.getGen()};
    for (const auto& [number, at] : unpackedAt)
        entries[static_cast<size_t>(number)] = {at, 0};
    // The new table takes its trailer keys from the old trailer, so a reader starting from the
    // appended startxref finds the same catalog, info and ID.
    if (!AppendCrossReferences(appendix, fileSize, entries, TrailerKeys(pdf.getTrailer())))
        return std::nullopt;
    // Appended only after every stream and the table succeeded.
    source.Append(std::move(appendix));
    return packed;
}
