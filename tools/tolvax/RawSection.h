// The merged file's raw objects, written after libqpdf's part as an update
// section: each object under the number libqpdf's writer gave its stand-in,
// its references renumbered the same way, then a cross-reference section and
// a trailer that continue the ones before.
#pragma once

#include <qpdf/Pipeline.hh>
#include <qpdf/Types.h>

#include <qpdf/QPDFObjGen.hh>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QPDFWriter;

namespace raw {

class RawInput;

// Passes on what libqpdf's writer writes, counting it and keeping its end,
// where the trailer is. Its finish() is not passed on: more follows.
class TailKeeper : public Pipeline {
public:
    explicit TailKeeper(Pipeline* next);
    void write(unsigned char const* data, size_t len) override;
    void finish() override {}
    qpdf_offset_t Written() const { return m_written; }
    const std::string& Tail() const { return m_tail; }

private:
    qpdf_offset_t m_written = 0;
    std::string m_tail;
};

// `shared`: objects the writer left out as copies of others (StreamDedupe.h).
void WriteRawSection(Pipeline& out, const TailKeeper& before, QPDFWriter& writer,
                     const std::vector<std::unique_ptr<RawInput>>& inputs,
                     const std::map<QPDFObjGen, QPDFObjGen>& shared);

} // namespace raw
