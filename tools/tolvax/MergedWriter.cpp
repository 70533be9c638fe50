/*
 * Writes the merged document by hand in one pass. The objects the trailer leads to are written in
 * number order, each in one of three ways: a raw object as its input stores it with references
 * renumbered, a page whose libqpdf dictionary is joined to text taken from its input, or an object
 * libqpdf unparses. The Writer first maps numbers to raw slots. FindReachable then collects the
 * numbers to write, and Write emits them while recording their offsets, adds the deferred stream
 * lengths, and ends with a classic cross-reference table and trailer. References to streams the
 * dedupe left out are followed through `shared` to the stream that was kept.
 */
#include "MergedWriter.h"

#include "PooledFileSource.h"
#include "RawInput.h"
#include "RawLexer.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFCryptoProvider.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

namespace {

using OH = QPDFObjectHandle;

// Streams up to this size are gathered to write their /Length before them;
// longer ones get their length as an object after everything else.
constexpr size_t kGatheredStream = 1 << 20;

// Counts every byte it forwards, so At() is the offset of the next byte written; the xref offsets
// and startxref come from it.
class Output : public Pipeline {
public:
    explicit Output(Pipeline& out) : Pipeline("merged file", &out) {}
    void write(unsigned char const* data, size_t len) override
    {
        getNext()->write(data, len);
        m_at += static_cast<qpdf_offset_t>(len);
    }
    // Does nothing, so that a stream piped into this pipeline with pipeStreamData, which finishes
    // the pipeline, does not finish `out`.
    void finish() override {}
    void Put(std::string_view bytes) { write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
    qpdf_offset_t At() const { return m_at; }

private:
    qpdf_offset_t m_at = 0;
};

// A raw object, or a page whose data is written from its input: the input
// and the index in its Objects() or Pages().
struct RawSlot {
    raw::RawInput* input = nullptr;
    size_t index = 0;
    bool page = false;
};

// "0000012345 00000 n\r\n": a cross-reference entry, written by hand rather
// than formatted (tens of thousands of them).
void PutEntry(char* entry, unsigned long long number, const char* tail)
{
    // Ten digits hold at most 9999999999; a larger offset or number cannot fit a fixed-width
    // entry.
    if (number > 9999999999ULL)
        throw std::runtime_error("the merged file is too large for a cross-reference table");
    // Digits fill from the right, so 12345 becomes 0000012345. `tail` supplies the other 10 bytes,
    // making 20 in all.
    for (int i = 9; i >= 0; --i, number /= 10)
        entry[i] = static_cast<char>('0' + number % 10);
    std::memcpy(entry + 10, tail, 10);
}

std::string Reference(int number)
{
    return std::to_string(number) + " 0 R";
}

class Writer {
public:
    Writer(QPDF& pdf, const std::vector<std::unique_ptr<raw::RawInput>>& rawInputs,
           const std::map<QPDFObjGen, QPDFObjGen>& shared, Pipeline& out)
        : m_pdf(pdf)
        , m_shared(shared)
        , m_out(out)
    {
        // Only objects the input marks written and that have a copy in `pdf` get slots, keyed by
        // the copy's number. Pages are placed afterwards, so a page slot replaces a raw slot with
        // the same number.
        for (const std::unique_ptr<raw::RawInput>& input : rawInputs)
            for (size_t i = 0; i < input->Objects().size(); ++i)
                if (input->Written(i))
                    if (std::optional<QPDFObjGen> copy = input->CopyOf(input->Objects()[i].source))
                        Place(copy->getObj(), RawSlot{input.get(), i, false});
        for (const std::unique_ptr<raw::RawInput>& input : rawInputs)
            for (size_t i = 0; i < input->Pages().size(); ++i)
                Place(input->Pages()[i].copy.getObj(), RawSlot{input.get(), i, true});
    }

    void Write(const PDFVersion& version)
    {
        FindReachable();
        std::string text;
        int extension = 0;
        version.getVersion(text, extension);
        m_out.Put("%PDF-" + text + "\n%\xbf\xf7\xa2\xfe\n");
        // Sorted so objects come out in number order and so RawReference can binary-search the
        // list.
        std::sort(m_written.begin(), m_written.end());
        // Offsets span 0 to the largest written number, and -1 marks a free number. Deferred
        // length objects are numbered from just past that. Example: written {1, 2, 5} gives 6
        // offsets, and lengths start at 6.
        m_offsets.assign(static_cast<size_t>(m_written.empty() ? 1 : m_written.back() + 1), -1);
        m_nextNumber = static_cast<int>(m_offsets.size());
        raw::RawInput* lastInput = nullptr;
        for (int number : m_written) {
            m_offsets[static_cast<size_t>(number)] = m_out.At();
            const RawSlot* slot = SlotOf(number);
            if (slot && !slot->page) {
                // Source().Release() is called each time the raw objects move on to another
                // input's, and once more for the last input after the loop.
                if (lastInput && lastInput != slot->input)
                    lastInput->Source().Release();
                lastInput = slot->input;
                WriteRaw(number, *slot);
            } else if (slot) {
                WritePage(number, m_pdf.getObjectByID(number, 0), *slot);
            } else {
                WriteParsed(number, m_pdf.getObjectByID(number, 0));
            }
        }
        if (lastInput)
            lastInput->Source().Release();
        // Each deferred length becomes an object of its own after the body and extends m_offsets.
        // Example: lengths numbered 6 and 7 grow it to 8 entries.
        for (const auto& [number, length] : m_lengths) {
            m_offsets.resize(static_cast<size_t>(number) + 1, -1);
            m_offsets[static_cast<size_t>(number)] = m_out.At();
            m_out.Put(std::to_string(number) + " 0 obj\n" + std::to_string(length) + "\nendobj\n");
        }
        WriteXrefAndTrailer();
    }

private:
    // The objects the trailer leads to. A raw object, and a page's data,
    // lead where their input says (RawInput::Settle), through the streams
    // shared since; the others where their references do.
    void FindReachable()
    {
        // Works as a stack, so the order is depth-first. `seen` grows to number*2+16 rather than
        // one entry at a time. Non-positive numbers, such as a direct object's ID of 0, are
        // ignored.
        std::vector<int> queue;
        std::vector<bool> seen;
        auto reach = [&](int number) {
            if (number <= 0)
                return;
            if (static_cast<size_t>(number) >= seen.size())
                seen.resize(static_cast<size_t>(number) * 2 + 16, false);
            if (seen[static_cast<size_t>(number)])
                return;
            seen[static_cast<size_t>(number)] = true;
            m_written.push_back(number);
            queue.push_back(number);
        };
        // Follows `shared` until it reaches a number not in it, so a chain A→B→C reaches C. Only
        // generation 0 is looked up.
        auto reachShared = [&](int number) {
            QPDFObjGen og(number, 0);
            for (auto original = m_shared.find(og); original != m_shared.end(); original = m_shared.find(og))
                og = original->second;
            reach(og.getObj());
        };
        auto reachObject = [&](OH object) { reach(object.getObjectID()); };
        OH trailer = m_pdf.getTrailer();
        for (const char* key : {"/Root", "/Info"})
            if (trailer.getKey(key).isIndirect())
                reach(trailer.getKey(key).getObjectID());
        while (!queue.empty()) {
            const int number = queue.back();
            queue.pop_back();
            const RawSlot* slot = SlotOf(number);
            if (slot && !slot->page) {
                // A raw object's references come from its input's record, and `continue` keeps
                // libqpdf's copy of it from being walked.
                for (int to : slot->input->ReferencesOf(slot->index))
                    reachShared(to);
                continue;
            }
            // A page walks both its input's references and libqpdf's keys, because its written
            // text joins the two.
            if (slot)
                for (int to : slot->input->PageReferencesOf(slot->index))
                    reachShared(to);
            raw::ForEachReferenceInside(m_pdf.getObjectByID(number, 0), reachObject);
        }
    }

    void Place(int number, const RawSlot& slot)
    {
        if (number <= 0)
            return;
        if (static_cast<size_t>(number) >= m_slots.size())
            m_slots.resize(static_cast<size_t>(number) + 1);
        m_slots[static_cast<size_t>(number)] = slot;
    }

    const RawSlot* SlotOf(int number) const
    {
        if (number <= 0 || static_cast<size_t>(number) >= m_slots.size() || !m_slots[static_cast<size_t>(number)].input)
            return nullptr;
        return &m_slots[static_cast<size_t>(number)];
    }

    // The number a raw object's reference is written with.
    std::string RawReference(raw::RawInput& input, QPDFObjGen og)
    {
        std::optional<QPDFObjGen> copy = input.CopyOf(og);
        if (!copy)
            return "null"; // not in the input: a reader takes it for null
        // Follows `shared` as reachShared does. The final number must be in m_written, or the
        // reference would point at a free entry.
        for (auto original = m_shared.find(*copy); original != m_shared.end(); original = m_shared.find(*copy))
            copy = original->second;
        if (!std::binary_search(m_written.begin(), m_written.end(), copy->getObj()))
            throw std::runtime_error("an object referred to was left out of the merged file");
        return Reference(copy->getObj());
    }

    void WriteRaw(int number, const RawSlot& slot)
    {
        raw::RawInput& input = *slot.input;
        const raw::Location& where = input.Objects()[slot.index];
        // One ObjectReader is kept, and it is rebuilt whenever the raw object to write comes from
        // a different input than the last one.
        if (!m_reader || m_readerInput != &input) {
            m_reader = std::make_unique<raw::ObjectReader>(input.Source(), input.ObjectStreams());
            m_readerInput = &input;
        }
        const std::string body = m_reader->Body(where);
        // Not scanned again: its references stand where they were found.
        const std::span<const raw::Reference> references = input.ReferencesInBody(slot.index);
        // The file is read again here, so the body's length and its recorded references are
        // checked against what was found when the input was scanned.
        if (body.size() != where.bodyLength || !raw::StillReferences(body, references))
            throw std::runtime_error(input.Source().getName() + " changed while it was merged");
        m_out.Put(std::to_string(number) + " 0 obj\n");
        auto renumber = [&](QPDFObjGen og) { return RawReference(input, og); };
        // Patched applies the input's edits as well as renumbering; otherwise only the references
        // change.
        if (const std::vector<raw::Patch>* patches = input.PatchesOf(slot.index))
            m_out.Put(raw::Patched(body, references, *patches, renumber));
        else
            m_out.Put(raw::Renumber(body, references, renumber));
        // A negative dataOffset marks an object without stream data. The data is copied as stored,
        // so the byte count must match the recorded length.
        if (where.dataOffset >= 0) {
            m_out.Put("\nstream\n");
            size_t copied = 0;
            m_reader->Data(where, [&](const char* bytes, size_t n) {
                m_out.Put(std::string_view(bytes, n));
                copied += n;
            });
            if (copied != where.dataLength)
                throw std::runtime_error(input.Source().getName() + " changed while it was merged");
            m_out.Put("\nendstream");
        }
        m_out.Put("\nendobj\n");
    }

    // A page whose data was taken as stored: its libqpdf keys, then its data.
    void WritePage(int number, OH page, const RawSlot& slot)
    {
        const raw::RawInput::PageData& data = slot.input->Pages()[slot.index];
        if (!page.isDictionary())
            throw std::runtime_error("a page's data could not be written");
        std::string text = page.unparseResolved();
        auto renumber = [&](QPDFObjGen og) { return RawReference(*slot.input, og); };
        const std::string own = raw::Renumber(data.text, data.references, renumber);
        // The unparsed dictionary must end in >> and the input's text must begin with <<. Example:
        // << /Type /Page >> is cut to << /Type /Page and joined with the rest of << /Contents 5 0
        // R >>, giving << /Type /Page /Contents 5 0 R >>.
        if (text.size() < 4 || text.compare(text.size() - 2, 2, ">>") != 0 || own.compare(0, 2, "<<") != 0)
            throw std::runtime_error("a page's data could not be written");
        text.resize(text.size() - 2);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        text.append(own, 2, std::string::npos);
        m_out.Put(std::to_string(number) + " 0 obj\n" + text + "\nendobj\n");
    }

    void WriteParsed(int number, OH object)
    {
        m_out.Put(std::to_string(number) + " 0 obj\n");
        if (!object.isStream()) {
            m_out.Put(object.unparseResolved());
            m_out.Put("\nendobj\n");
            return;
        }
        // A shallow copy, so that /Length can be dropped and replaced without changing the
        // document's stream dictionary.
        OH dict = object.getDict().shallowCopy();
        OH declared = dict.getKey("/Length");
        dict.removeKey("/Length");
        // The declared length only chooses the path. The data is piped unfiltered, and with a
        // declared length up to 1 MiB it is gathered first, so its real size is written as
        // /Length.
        if (declared.isInteger() && declared.getIntValue() >= 0 &&
            static_cast<unsigned long long>(declared.getIntValue()) <= kGatheredStream) {
            Pl_Buffer gathered("stream data");
            if (!object.pipeStreamData(&gathered, nullptr, 0, qpdf_dl_none))
                throw std::runtime_error("a stream's data could not be read");
            std::shared_ptr<Buffer> data = gathered.getBufferSharedPointer();
            dict.replaceKey("/Length", OH::newInteger(static_cast<long long>(data->getSize())));
            m_out.Put(dict.unparse() + "\nstream\n");
            m_out.write(data->getBuffer(), data->getSize());
        } else {
            // For longer or undeclared lengths, /Length refers to an object numbered after all
            // others. That object is written at the end with the byte count measured from At().
            const int lengthNumber = m_nextNumber++;
            std::string text = dict.unparse();
            // Inserting at position 2 puts the key just after the dictionary's opening <<.
            text.insert(2, " /Length " + Reference(lengthNumber));
            m_out.Put(text + "\nstream\n");
            const qpdf_offset_t from = m_out.At();
            if (!object.pipeStreamData(&m_out, nullptr, 0, qpdf_dl_none))
                throw std::runtime_error("a stream's data could not be read");
            m_lengths.emplace_back(lengthNumber, m_out.At() - from);
        }
        m_out.Put("\nendstream\nendobj\n");
    }

    std::string FileId()
    {
        // The hash is seeded from the time, the process id and the output size so far, not from
        // the document's contents. The 16 digest bytes give 32 hex digits.
        auto md5 = QPDFCryptoProvider::getImpl();
        md5->MD5_init();
        const std::string seed = std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "/" +
                                 std::to_string(getpid()) + "/" + std::to_string(m_out.At());
        md5->MD5_update(reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
        md5->MD5_finalize();
        unsigned char digest[16];
        md5->MD5_digest(digest);
        std::string hex;
        char pair[3];
        for (unsigned char byte : digest) {
            std::snprintf(pair, sizeof pair, "%02x", byte);
            hex += pair;
        }
        return "<" + hex + ">";
    }

    void WriteXrefAndTrailer()
    {
        const qpdf_offset_t xref = m_out.At();
        const size_t size = m_offsets.size();
        m_out.Put("xref\n0 " + std::to_string(size) + "\n");
        // Numbers not written are free, each pointing to the next.
        std::vector<size_t> free;
        for (size_t n = 1; n < size; ++n)
            if (m_offsets[n] < 0)
                free.push_back(n);
        // Written a few thousand entries at a time.
        constexpr size_t kEntries = 4096;
        // Every entry is exactly 20 bytes; one buffer is reused for each block of 4096 entries.
        std::string entries(kEntries * 20, ' ');
        size_t nextFree = 0;
        for (size_t from = 0; from < size; from += kEntries) {
            const size_t to = std::min(size, from + kEntries);
            for (size_t n = from; n < to; ++n) {
                char* entry = entries.data() + (n - from) * 20;
                if (n == 0) {
                    PutEntry(entry, free.empty() ? 0 : free.front(), " 65535 f\r\n");
                } else if (m_offsets[n] >= 0) {
                    PutEntry(entry, static_cast<unsigned long long>(m_offsets[n]), " 00000 n\r\n");
                } else {
                    ++nextFree;
                    PutEntry(entry, nextFree < free.size() ? free[nextFree] : 0, " 00001 f\r\n");
                }
            }
            m_out.Put(std::string_view(entries).substr(0, (to - from) * 20));
        }
        OH trailer = m_pdf.getTrailer();
        // /Size counts every entry, deferred length objects included.
        std::string dict = "<< /Size " + std::to_string(size) + " /Root " + Reference(trailer.getKey("/Root").getObjectID());
        if (trailer.getKey("/Info").isIndirect())
            dict += " /Info " + Reference(trailer.getKey("/Info").getObjectID());
        const std::string id = FileId();
        // Both elements of /ID get the same value.
        dict += " /ID [" + id + id + "] >>";
        m_out.Put("trailer\n" + dict + "\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    }

    QPDF& m_pdf;
    const std::map<QPDFObjGen, QPDFObjGen>& m_shared;
    Output m_out;
    // By number: the raw objects and the pages whose data is written from
    // their input.
    std::vector<RawSlot> m_slots;
    std::vector<int> m_written;
    std::vector<qpdf_offset_t> m_offsets;
    std::vector<std::pair<int, qpdf_offset_t>> m_lengths;
    int m_nextNumber = 0;
    std::unique_ptr<raw::ObjectReader> m_reader;
    raw::RawInput* m_readerInput = nullptr;
};

// Readers learn of an extension level from the catalog.
void DeclareExtensionLevel(QPDF& pdf, const PDFVersion& version)
{
    std::string text;
    int level = 0;
    version.getVersion(text, level);
    // Level 0 or less means no extension. Otherwise /ADBE under /Extensions names the base version
    // and level, replacing any /ADBE already there.
    if (level <= 0)
        return;
    OH root = pdf.getRoot();
    OH extensions = root.getKey("/Extensions");
    if (!extensions.isDictionary()) {
        extensions = OH::newDictionary();
        root.replaceKey("/Extensions", extensions);
    }
    OH adbe = OH::newDictionary();
    adbe.replaceKey("/BaseVersion", OH::newName("/" + text));
    adbe.replaceKey("/ExtensionLevel", OH::newInteger(level));
    extensions.replaceKey("/ADBE", adbe);
}

} // namespace

void WriteMergedFile(QPDF& pdf, const std::vector<std::unique_ptr<raw::RawInput>>& rawInputs,
                     const std::map<QPDFObjGen, QPDFObjGen>& shared, const PDFVersion& version, Pipeline& out)
{
    // The catalog is changed before writing, so the catalog that is written carries /Extensions.
    DeclareExtensionLevel(pdf, version);
    Writer(pdf, rawInputs, shared, out).Write(version);
}
