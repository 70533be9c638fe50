/*
 * Appends the raw inputs' objects to the file QPDFWriter has just written, as an incremental
 * update section. A TailKeeper in the writer's pipeline passes bytes on while counting them and
 * keeping the last of them. WriteRawSection reads the writer's trailer from that tail, writes each
 * input's objects through WriteInput at offsets continuing the writer's count, and ends with an
 * xref section and a trailer whose /Prev points at the writer's xref. References are renumbered
 * through CopyOf, the shared map and the writer's getRenumberedObjGen, so they name the numbers
 * the writer chose.
 */
#include "RawSection.h"

#include "PooledFileSource.h"
#include "RawInput.h"
#include "RawLexer.h"

#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string_view>

namespace raw {

namespace {

// Enough for libqpdf's trailer, however long its document ID.
constexpr size_t kTailKept = 64 * 1024;

// Writes to the pipeline while tracking the absolute file offset, which starts where the writer's
// output ended. Xref entries are taken from At().
class Output {
public:
    Output(Pipeline& out, qpdf_offset_t at) : m_out(out), m_at(at) {}
    void Put(std::string_view bytes)
    {
        m_out.write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        m_at += static_cast<qpdf_offset_t>(bytes.size());
    }
    qpdf_offset_t At() const { return m_at; }

private:
    Pipeline& m_out;
    qpdf_offset_t m_at;
};

struct Trailer {
    std::string dictionary; // with /Prev added
    qpdf_offset_t previousXref = 0;
};

// The trailer libqpdf's writer ended with, continued by /Prev.
Trailer ContinuedTrailer(const std::string& tail)
{
    // The tail is the file's end, so the last "trailer" and the last "startxref" in it are the
    // writer's own.
    const size_t trailer = tail.rfind("trailer");
    const size_t startxref = tail.rfind("startxref");
    if (trailer == std::string::npos || startxref == std::string::npos || startxref < trailer)
        throw std::runtime_error("the merged file's trailer was not found");
    // 9 and 7 are the lengths of "startxref" and "trailer". The digits after startxref are the
    // writer's xref offset.
    size_t at = SkipSpace(tail, startxref + 9);
    size_t end = at;
    while (end < tail.size() && tail[end] >= '0' && tail[end] <= '9')
        ++end;
    const std::optional<long long> previous = ParseCount(std::string_view(tail).substr(at, end - at));
    std::string dictionary = tail.substr(trailer + 7, startxref - trailer - 7);
    const size_t close = dictionary.rfind(">>");
    if (!previous || close == std::string::npos)
        throw std::runtime_error("the merged file's trailer was not understood");
    // /Prev goes just before the dictionary's last ">>". For "<</Size 9>>" and offset 1234 this
    // gives "<</Size 9/Prev 1234 >>".
    dictionary.insert(close, "/Prev " + std::to_string(*previous) + " ");
    return {dictionary, *previous};
}

std::string ReferenceText(QPDFObjGen og)
{
    return std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " R";
}

// The number `copy` was written under: its original's, when the writer left
// it out as a copy.
QPDFObjGen WrittenAs(QPDFWriter& writer, QPDFObjGen copy, const std::map<QPDFObjGen, QPDFObjGen>& shared)
{
    // Follows the chain of copies to an object that is not itself a copy, so a copy of a copy ends
    // at the object the writer kept.
    for (auto original = shared.find(copy); original != shared.end(); original = shared.find(copy))
        copy = original->second;
    return writer.getRenumberedObjGen(copy);
}

void WriteInput(Output& out, QPDFWriter& writer, RawInput& input, const std::map<QPDFObjGen, QPDFObjGen>& shared,
                std::vector<std::pair<int, qpdf_offset_t>>& offsets)
{
    const std::vector<Location>& objects = input.Objects();
    // Each object stream inflated once: its objects together, in order.
    std::vector<size_t> order(objects.size());
    // Sorting by (objectStream, bodyOffset) puts the objects of one object stream together, in the
    // order they stand.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::pair(objects[a].objectStream, objects[a].bodyOffset) <
               std::pair(objects[b].objectStream, objects[b].bodyOffset);
    });
    auto renumbered = [&](QPDFObjGen og) -> std::string {
        const std::optional<QPDFObjGen> copy = input.CopyOf(og);
        if (!copy)
            return "null"; // not in the input: a reader takes it for null
        const QPDFObjGen written = WrittenAs(writer, *copy, shared);
        // A number not above 0 means the writer wrote no such object, so there is nothing to refer
        // to.
        if (written.getObj() <= 0)
            throw std::runtime_error("an object referred to was left out of the merged file");
        return ReferenceText(written);
    };
    ObjectReader reader(input.Source(), input.ObjectStreams());
    for (size_t i : order) {
        const Location& where = objects[i];
        const std::optional<QPDFObjGen> self = input.CopyOf(where.source);
        // An object with no copy gets a default QPDFObjGen, whose number is 0, and is skipped
        // below.
        const QPDFObjGen number = self ? writer.getRenumberedObjGen(*self) : QPDFObjGen();
        // Not written: a copy of another, or referred to only by one.
        if (!input.Written(i) || number.getObj() <= 0)
            continue;
        const std::string body = reader.Body(where);
        const Scan scan = ScanValue(body);
        // The body is read and scanned again now. If it no longer scans whole to the length found
        // earlier, the file has changed.
        if (!scan.sound || scan.end != where.bodyLength)
            throw std::runtime_error(input.Source().getName() + " changed while it was merged");
        // The offset is taken before the header, because the xref entry must point at "n g obj".
        offsets.emplace_back(number.getObj(), out.At());
        out.Put(std::to_string(number.getObj()) + " " + std::to_string(number.getGen()) + " obj\n");
        out.Put(Renumber(body, scan.references, renumbered));
        if (where.dataOffset >= 0) {
            out.Put("\nstream\n");
            size_t copied = 0;
            reader.Data(where, [&](const char* bytes, size_t n) {
                out.Put(std::string_view(bytes, n));
                copied += n;
            });
            // Stream data is copied unparsed, chunk by chunk, and the chunks must add up to the
            // length found earlier.
            if (copied != where.dataLength)
                throw std::runtime_error(input.Source().getName() + " changed while it was merged");
            out.Put("\nendstream");
        }
        out.Put("\nendobj\n");
    }
    input.Source().Release();
}

void WriteXref(Output& out, std::vector<std::pair<int, qpdf_offset_t>>& offsets)
{
    // Sorts by object number, and each run of consecutive numbers becomes one subsection. For
    // example, numbers 5, 6, 7, 10 give "5 3" and "10 1".
    std::sort(offsets.begin(), offsets.end());
    out.Put("xref\n");
    for (size_t i = 0; i < offsets.size();) {
        size_t j = i + 1;
        while (j < offsets.size() && offsets[j].first == offsets[j - 1].first + 1)
            ++j;
        out.Put(std::to_string(offsets[i].first) + " " + std::to_string(j - i) + "\n");
        for (; i < j; ++i) {
            char entry[21];
            // Each entry is exactly 20 bytes: a ten-digit offset, generation 00000, "n" and CR LF.
            // The buffer holds 21 bytes for snprintf's terminating NUL, which is not written out.
            std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offsets[i].second));
            out.Put(std::string_view(entry, 20));
        }
    }
}

} // namespace

TailKeeper::TailKeeper(Pipeline* next) : Pipeline("tail keeper", next) {}

void TailKeeper::write(unsigned char const* data, size_t len)
{
    m_written += static_cast<qpdf_offset_t>(len);
    m_tail.append(reinterpret_cast<const char*>(data), len);
    // The tail is trimmed only when it reaches twice the kept size, and then back to kTailKept. So
    // erasing is rare, and at least the last kTailKept bytes always stay.
    if (m_tail.size() > 2 * kTailKept)
        m_tail.erase(0, m_tail.size() - kTailKept);
    getNext()->write(data, len);
}

void WriteRawSection(Pipeline& out, const TailKeeper& before, QPDFWriter& writer,
                     const std::vector<std::unique_ptr<RawInput>>& inputs,
                     const std::map<QPDFObjGen, QPDFObjGen>& shared)
{
    // With no inputs nothing is appended, and the writer's file stands as written.
    if (inputs.empty())
        return;
    const Trailer trailer = ContinuedTrailer(before.Tail());
    // Starting from the writer's byte count makes every offset absolute, provided `out` continues
    // straight after the writer's output.
    Output output(out, before.Written());
    std::vector<std::pair<int, qpdf_offset_t>> offsets;
    for (const std::unique_ptr<RawInput>& input : inputs)
        WriteInput(output, writer, *input, shared, offsets);
    // startxref must name where "xref" begins, so that offset is taken before the xref is written.
    const qpdf_offset_t xref = output.At();
    WriteXref(output, offsets);
    output.Put("trailer\n" + trailer.dictionary + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}

} // namespace raw
