/*
 * Reads a file's classic cross-reference tables straight from its bytes. When they are strict
 * enough for libqpdf to read without a warning, the same entries are appended to the source as a
 * cross-reference stream that AppendCrossReferences writes. An ObjectTable of where each in-use
 * object lies can be filled at the same time. TableReader starts at the last startxref and follows
 * each section's /Prev, newest first: Section reads the entries, Record merges them so that newer
 * sections win, and Trailer checks the keys and keeps the newest trailer's /Size, /Root, /Info and
 * /ID. Any doubt makes AppendTablesAsStream return false and append nothing.
 */
#include "CrossReferenceTable.h"

#include "ObjectStreamUnpacking.h"
#include "PooledFileSource.h"
#include "RawLexer.h"

#include <qpdf/QPDFXRefEntry.hh>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// libqpdf looks for "startxref" this far from the end.
constexpr qpdf_offset_t kTail = 1054;
// Each entry is exactly 20 bytes: ten offset digits, a space, five generation digits, a space, the
// type letter and a two-byte line end.
constexpr size_t kEntry = 20;
// Tables of more objects, or with many more numbers than entries, are left
// to libqpdf rather than held as a table of every number here.
constexpr long long kMostObjects = 1 << 23;
// A /Prev chain longer than this makes Read fail.
constexpr size_t kMostSections = 4096;
// Trailers are read this far, then farther if need be.
constexpr size_t kShortTrailer = 1024;
// Only when "startxref" is not found within kShortTrailer bytes is this much read.
constexpr size_t kLongTrailer = 16384;
// libqpdf reads a few entries as fast as the stream that would replace them.
constexpr long long kFewestEntries = 64;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits at `at` as a number, moving `at` past them.
std::optional<long long> Digits(std::string_view text, size_t& at)
{
    const size_t begin = at;
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    return raw::ParseCount(text.substr(begin, at - begin));
}

size_t SkipWhite(std::string_view text, size_t at)
{
    while (at < text.size() && raw::IsSpace(text[at]))
        ++at;
    return at;
}

// One entry as the standard writes it: "0000012345 00000 n" and a two-byte
// line end. libqpdf takes others too, with a warning.
struct Entry {
    qpdf_offset_t offset = 0;
    int generation = 0;
    char type = 0; // 'n', 'f', or 0 for not listed
};

// `width` digits at `at`, as a number.
std::optional<long long> Fixed(std::string_view text, size_t at, size_t width)
{
    // Reads exactly width bytes without a bounds check, so the view must reach at + width;
    // ReadEntry always passes 20-byte views.
    long long value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (!IsDigit(text[i]))
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

std::optional<Entry> ReadEntry(std::string_view text)
{
    // For example, "0000012345 00000 n\r\n" gives offset 12345, generation 0 and type 'n'. A
    // generation above 65535, a type other than n or f, or a line end other than space-LF,
    // space-CR or CR-LF gives nothing.
    const std::optional<long long> offset = Fixed(text, 0, 10);
    const std::optional<long long> generation = Fixed(text, 11, 5);
    if (!offset || !generation || text[10] != ' ' || text[16] != ' ' || *generation > 65535 ||
        (text[17] != 'n' && text[17] != 'f'))
        return std::nullopt;
    const std::string_view end = text.substr(18, 2);
    if (end != " \n" && end != " \r" && end != "\r\n")
        return std::nullopt;
    return Entry{*offset, static_cast<int>(*generation), text[17]};
}

class TableReader {
public:
    explicit TableReader(PooledFileSource& source)
        : m_source(source)
        , m_size(source.Size())
    {
    }

    // Succeeds only if the whole chain reads and the newest /Size is exactly one more than the
    // largest listed number (/Size 120 needs object 119 listed). At least 64 entries must also be
    // listed across all sections.
    bool Read()
    {
        std::optional<qpdf_offset_t> at = StartXref();
        std::set<qpdf_offset_t> visited;
        // Trailer returns 0 when there is no /Prev, which ends the chain; nullopt from any step
        // ends it with failure.
        while (at && *at != 0) {
            // An offset seen before means the /Prev chain loops.
            if (!visited.insert(*at).second || visited.size() > kMostSections)
                return false;
            at = Section(*at);
        }
        // libqpdf warns of a /Size that is not one more than the largest number.
        return at && m_declaredSize >= 1 && m_declaredSize - 1 == m_largest && m_count >= kFewestEntries;
    }

    void Fill(ObjectTable& table) const
    {
        // Only in-use entries go into the table, as type 1, so free and unlisted numbers are never
        // set here.
        for (size_t n = 0; n < m_entries.size(); ++n)
            if (m_entries[n].type == 'n')
                table.Set(static_cast<int>(n), {m_entries[n].offset, m_entries[n].generation, 1});
    }

    bool AppendTo(PooledFileSource& source) const
    {
        // Numbers that are not in use are passed with offset -1.
        std::vector<std::pair<qpdf_offset_t, int>> where(m_entries.size(), {-1, 0});
        for (size_t n = 0; n < m_entries.size(); ++n)
            if (m_entries[n].type == 'n')
                where[n] = {m_entries[n].offset, m_entries[n].generation};
        // The appendix starts with a line end so that it is kept apart from the old file's last
        // bytes.
        std::string appendix = "\n";
        if (!AppendCrossReferences(appendix, m_size, where, m_trailerKeys))
            return false;
        source.Append(std::move(appendix));
        return true;
    }

private:
    // Where the last "startxref" of the file's end leads.
    std::optional<qpdf_offset_t> StartXref()
    {
        // A file shorter than kTail is searched whole.
        const qpdf_offset_t from = m_size > kTail ? m_size - kTail : 0;
        const std::string tail = m_source.ReadRange(from, static_cast<size_t>(m_size - from));
        // The last "startxref" is taken, so an incremental update's newest one wins. It must be
        // preceded by whitespace, unless it opens the searched tail, and it must be followed by
        // whitespace.
        const size_t keyword = tail.rfind("startxref");
        if (keyword == std::string::npos || (keyword > 0 && !raw::IsSpace(tail[keyword - 1])))
            return std::nullopt;
        size_t at = keyword + 9;
        if (at >= tail.size() || !raw::IsSpace(tail[at]))
            return std::nullopt;
        at = SkipWhite(tail, at);
        const std::optional<long long> offset = Digits(tail, at);
        // The offset must lie inside the file and its digits must end at a character that is not
        // regular, so "startxref 123abc" is refused.
        if (!offset || *offset <= 0 || *offset >= m_size || (at < tail.size() && raw::IsRegular(tail[at])))
            return std::nullopt;
        return *offset;
    }

    // Reads the table at `at` and its trailer; the /Prev offset (0 for
    // none), or nothing when anything is not as it should be.
    std::optional<qpdf_offset_t> Section(qpdf_offset_t at)
    {
        // Only 64 bytes are read here and for each subsection header, so a header must fit within
        // 64 bytes of where it starts.
        std::string text = m_source.ReadRange(at, 64);
        if (text.compare(0, 4, "xref") != 0 || text.size() < 5 || !raw::IsSpace(text[4]))
            return std::nullopt;
        qpdf_offset_t position = at + static_cast<qpdf_offset_t>(SkipWhite(text, 4));
        std::vector<std::pair<long long, Entry>> listed;
        for (bool first = true;; first = false) {
            text = m_source.ReadRange(position, 64);
            // The first pass never accepts "trailer", so a section must have at least one
            // subsection.
            if (!first && text.compare(0, 7, "trailer") == 0 && text.size() > 7 &&
                (raw::IsSpace(text[7]) || text[7] == '<'))
                break;
            size_t p = 0;
            const std::optional<long long> number = Digits(text, p);
            if (!number || p >= text.size() || text[p] != ' ')
                return std::nullopt;
            p = SkipWhite(text, p);
            const std::optional<long long> count = Digits(text, p);
            // The count must be followed by whitespace. number + count may not exceed 8388608, and
            // count entries of 20 bytes must fit before the end of the file, which keeps the read
            // below and the resize in Record bounded.
            if (!count || p >= text.size() || !raw::IsSpace(text[p]) || *number + *count > kMostObjects ||
                position + static_cast<qpdf_offset_t>(p) + *count * static_cast<long long>(kEntry) > m_size)
                return std::nullopt;
            p = SkipWhite(text, p);
            if (p >= text.size())
                return std::nullopt;
            const qpdf_offset_t entriesAt = position + static_cast<qpdf_offset_t>(p);
            const size_t bytes = static_cast<size_t>(*count) * kEntry;
            // Reading 64 bytes past the entries lets the code peek at what follows them.
            const std::string block = m_source.ReadRange(entriesAt, bytes + 64);
            if (block.size() < bytes)
                return std::nullopt;
            for (long long i = 0; i < *count; ++i) {
                const std::optional<Entry> entry =
                    ReadEntry(std::string_view(block).substr(static_cast<size_t>(i) * kEntry, kEntry));
                if (!entry)
                    return std::nullopt;
                listed.emplace_back(*number + i, *entry);
            }
            const size_t next = SkipWhite(block, bytes);
            // After the entries must come the digits of the next subsection header or the 't' of
            // "trailer"; the top of the loop decides which.
            if (next >= block.size() || (!IsDigit(block[next]) && block[next] != 't'))
                return std::nullopt;
            // For example, "xref\n0 3\n" at offset 1000 puts the header at 1005 and the entries at
            // 1009. Three entries take 60 bytes, so the next position is 1069.
            position = entriesAt + static_cast<qpdf_offset_t>(next);
        }
        if (!Record(listed))
            return std::nullopt;
        // Adding 7 skips the "trailer" keyword.
        return Trailer(position + 7);
    }

    // Takes a section's entries where no newer section listed their
    // numbers, as libqpdf does: in use first, then free.
    bool Record(const std::vector<std::pair<long long, Entry>>& listed)
    {
        // Sections are numbered from 1 in reading order, so a 0 in m_sectionOf means no section
        // has listed that number yet.
        ++m_sections;
        for (const auto& [number, entry] : listed) {
            // Object 0 may not be in use, and an in-use offset must point inside the file.
            if (entry.type == 'n' && (number == 0 || entry.offset <= 0 || entry.offset >= m_size))
                return false;
            m_largest = std::max(m_largest, number);
            // m_count counts every listing, including a number that an older section lists again.
            ++m_count;
        }
        // The largest number may be at most four times the listings plus 4096. For example, with
        // 100 listings it may be at most 4496, so that m_entries does not grow far past what was
        // listed.
        if (m_largest > 4 * m_count + 4096)
            return false;
        if (m_entries.size() <= static_cast<size_t>(m_largest)) {
            m_entries.resize(static_cast<size_t>(m_largest) + 1);
            m_sectionOf.resize(m_entries.size(), 0);
        }
        for (const auto& listing : listed) {
            int& section = m_sectionOf[static_cast<size_t>(listing.first)];
            if (section == m_sections)
                return false; // listed twice in one section
            section = m_sections;
        }
        for (char type : {'n', 'f'})
            for (const auto& [number, entry] : listed) {
                if (entry.type != type)
                    continue;
                Entry& known = m_entries[static_cast<size_t>(number)];
                if (known.type == 0)
                    known = entry;
                else if (type == 'n' && known.type == 'n' && known.generation != entry.generation)
                    return false; // libqpdf keeps both generations
            }
        return true;
    }

    // Reads a trailer dictionary after "trailer" at `at`; the newest one
    // gives the keys the file is read by. Returns its /Prev, 0 for none.
    std::optional<qpdf_offset_t> Trailer(qpdf_offset_t at)
    {
        // Each section's trailer is read only as far as the next "startxref", which ends it.
        std::string text = m_source.ReadRange(at, kShortTrailer);
        size_t end = text.find("startxref");
        if (end == std::string::npos) {
            text = m_source.ReadRange(at, kLongTrailer);
            end = text.find("startxref");
        }
        if (end == std::string::npos)
            return std::nullopt;
        text.resize(end);
        const size_t open = SkipWhite(text, 0);
        // A '#' anywhere refuses the trailer, so names with escaped characters never need
        // decoding.
        if (text.compare(open, 2, "<<") != 0 || text.find('#') != std::string::npos)
            return std::nullopt;
        const raw::Scan scan = raw::ScanValue(text);
        if (!scan.sound || scan.top.empty())
            return std::nullopt;
        std::set<std::string> keys;
        size_t references = 0;
        std::optional<long long> size, prev;
        std::string kept;
        for (const raw::TopEntry& entry : scan.top) {
            // A key that appears twice refuses the trailer.
            if (!keys.insert(entry.key).second)
                return std::nullopt;
            if (entry.key == "/Size" || entry.key == "/Prev") {
                (entry.key == "/Size" ? size : prev) = raw::ParseCount(entry.value);
                if (!(entry.key == "/Size" ? size : prev))
                    return std::nullopt;
            } else if (entry.key == "/Root" || entry.key == "/Info") {
                if (!entry.reference)
                    return std::nullopt;
                ++references;
                // /Root and /Info keep their reference text, such as " /Root 1 0 R", for the
                // appended trailer keys.
                kept += " " + entry.key + " " + std::string(entry.value);
            } else if (entry.key == "/ID") {
                if (entry.value.empty() || entry.value.front() != '[')
                    return std::nullopt;
                kept += " /ID " + std::string(entry.value);
            } else if (entry.key != "/DocChecksum") {
                return std::nullopt; // an encrypted or hybrid file, or keys read by nobody here
            }
        }
        // Every reference the scan found must be /Root or /Info, so an /ID that holds a reference
        // is refused. Every trailer needs a /Size.
        if (references != scan.references.size() || !size)
            return std::nullopt;
        // The first trailer read belongs to the newest section: only that one must have /Root, and
        // only its /Size and kept keys are used.
        if (m_declaredSize < 0) {
            if (!keys.count("/Root"))
                return std::nullopt;
            m_declaredSize = *size;
            m_trailerKeys = kept;
        }
        return prev.value_or(0);
    }

    PooledFileSource& m_source;
    qpdf_offset_t m_size;
    std::vector<Entry> m_entries;
    std::vector<int> m_sectionOf; // the last section that listed a number
    int m_sections = 0;
    long long m_largest = 0;
    long long m_count = 0;
    long long m_declaredSize = -1;
    std::string m_trailerKeys;
};

} // namespace

// Type 2 entries, which lie in an object stream, are stored with offset 0; entries of any other
// type are skipped.
ObjectTable::ObjectTable(const std::map<QPDFObjGen, QPDFXRefEntry>& entries)
{
    for (const auto& [og, entry] : entries)
        if (entry.getType() == 1 || entry.getType() == 2)
            Set(og.getObj(), {entry.getType() == 1 ? entry.getOffset() : 0, og.getGen(),
                              static_cast<char>(entry.getType())});
}

void ObjectTable::Set(int number, Place place)
{
    // Negative numbers are ignored, and the vector grows to reach the number being set.
    if (number < 0)
        return;
    if (static_cast<size_t>(number) >= m_places.size())
        m_places.resize(static_cast<size_t>(number) + 1);
    m_places[static_cast<size_t>(number)] = place;
}

const ObjectTable::Place* ObjectTable::Find(QPDFObjGen og) const
{
    if (og.getObj() < 0 || static_cast<size_t>(og.getObj()) >= m_places.size())
        return nullptr;
    const Place& place = m_places[static_cast<size_t>(og.getObj())];
    // An empty slot, or a generation that differs from the one asked for, gives nullptr.
    return place.type != 0 && place.generation == og.getGen() ? &place : nullptr;
}

bool AppendTablesAsStream(PooledFileSource& source, ObjectTable* table)
{
    // Any exception thrown while reading the file turns into false.
    try {
        TableReader reader(source);
        if (!reader.Read() || !reader.AppendTo(source))
            return false;
        // The table is filled only after the stream was appended, so when false is returned the
        // table is left as it was.
        if (table)
            reader.Fill(*table);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
