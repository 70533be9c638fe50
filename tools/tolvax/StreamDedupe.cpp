#include "StreamDedupe.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/Pl_Function.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Replacements = std::map<QPDFObjGen, QPDFObjectHandle>;

// Streams that may be copies of one another: the same dictionary without
// /Length, and the same declared length, which keeps apart most streams that
// share a dictionary (every page's content has the same one).
std::string CandidateKey(QPDFObjectHandle stream)
{
    QPDFObjectHandle dict = stream.getDict().shallowCopy();
    QPDFObjectHandle length = dict.getKey("/Length");
    dict.removeKey("/Length");
    return (length.isInteger() ? std::to_string(length.getIntValue()) : std::string("?")) + dict.unparse();
}

// The stream's bytes as they will be written: decrypted, not decoded.
std::string Digest(QPDFObjectHandle stream)
{
    auto sha = QPDFCryptoProvider::getImpl();
    sha->SHA2_init(256);
    Pl_Discard end;
    Pl_Function feed("sha256", &end, [&sha](unsigned char const* data, size_t len) { sha->SHA2_update(data, len); });
    stream.pipeStreamData(&feed, 0, qpdf_dl_none);
    sha->SHA2_finalize();
    return sha->SHA2_digest();
}

bool SameBytes(QPDFObjectHandle a, QPDFObjectHandle b)
{
    const std::shared_ptr<Buffer> x = a.getRawStreamData();
    const std::shared_ptr<Buffer> y = b.getRawStreamData();
    return x->getSize() == y->getSize() && std::memcmp(x->getBuffer(), y->getBuffer(), x->getSize()) == 0;
}

// Points the references inside `object` (not those inside the objects it
// refers to) at their replacements.
void Redirect(QPDFObjectHandle object, const Replacements& replacements)
{
    auto replacement = [&](QPDFObjectHandle value) -> const QPDFObjectHandle* {
        if (!value.isIndirect())
            return nullptr;
        auto it = replacements.find(value.getObjGen());
        return it == replacements.end() ? nullptr : &it->second;
    };
    if (object.isStream())
        object = object.getDict();
    if (object.isDictionary()) {
        for (auto& [key, value] : object.getDictAsMap()) {
            if (const QPDFObjectHandle* to = replacement(value))
                object.replaceKey(key, *to);
            else if (!value.isIndirect())
                Redirect(value, replacements);
        }
    } else if (object.isArray()) {
        std::vector<QPDFObjectHandle> items = object.getArrayAsVector();
        for (size_t i = 0; i < items.size(); ++i) {
            QPDFObjectHandle& item = items[i];
            if (const QPDFObjectHandle* to = replacement(item))
                object.setArrayItem(static_cast<int>(i), *to);
            else if (!item.isIndirect())
                Redirect(item, replacements);
        }
    }
}

// Redirects the references in every object but those of `skip`, and in the
// trailer.
void RedirectEverywhere(QPDF& pdf, const Replacements& replacements, const std::set<QPDFObjGen>& skip)
{
    for (QPDFObjectHandle& object : pdf.getAllObjects())
        if (!skip.count(object.getObjGen()))
            Redirect(object, replacements);
    Redirect(pdf.getTrailer(), replacements);
}

class StreamSharing {
public:
    explicit StreamSharing(QPDF& pdf)
        : m_pdf(pdf)
    {
    }

    // One round: finds the copies among the streams as they now are and
    // redirects the references to them. Returns how many it found.
    size_t Round(std::map<QPDFObjGen, QPDFObjGen>* found)
    {
        Replacements copies;
        for (auto& [key, streams] : Candidates())
            if (streams.size() > 1)
                FindCopies(streams, copies);
        if (copies.empty())
            return 0;
        for (const auto& [og, kept] : copies) {
            m_dropped.insert(og);
            if (found)
                found->emplace(og, kept.getObjGen());
        }
        RedirectEverywhere(m_pdf, copies, m_dropped);
        return copies.size();
    }

private:
    std::map<std::string, std::vector<QPDFObjectHandle>> Candidates()
    {
        std::map<std::string, std::vector<QPDFObjectHandle>> candidates;
        for (QPDFObjectHandle& object : m_pdf.getAllObjects())
            if (object.isStream() && !m_dropped.count(object.getObjGen()))
                candidates[CandidateKey(object)].push_back(object);
        return candidates;
    }

    // Each stream of `streams` whose bytes an earlier one has is recorded as
    // that one's copy.
    void FindCopies(const std::vector<QPDFObjectHandle>& streams, Replacements& copies)
    {
        std::map<std::string, std::vector<QPDFObjectHandle>> byDigest;
        for (const QPDFObjectHandle& stream : streams) {
            std::vector<QPDFObjectHandle>& same = byDigest[CachedDigest(stream)];
            auto original = std::find_if(same.begin(), same.end(),
                                         [&](QPDFObjectHandle kept) { return SameBytes(kept, stream); });
            if (original == same.end())
                same.push_back(stream);
            else
                copies.emplace(stream.getObjGen(), *original);
        }
    }

    const std::string& CachedDigest(QPDFObjectHandle stream)
    {
        auto [it, added] = m_digests.try_emplace(stream.getObjGen());
        if (added)
            it->second = Digest(stream);
        return it->second;
    }

    QPDF& m_pdf;
    std::set<QPDFObjGen> m_dropped;
    std::map<QPDFObjGen, std::string> m_digests; // bytes do not change between rounds
};

} // namespace

size_t ShareIdenticalStreams(QPDF& pdf, std::map<QPDFObjGen, QPDFObjGen>* copies)
{
    StreamSharing sharing(pdf);
    size_t total = 0;
    while (size_t found = sharing.Round(copies))
        total += found;
    return total;
}

void RedirectToOriginals(QPDF& pdf, const std::map<QPDFObjGen, QPDFObjGen>& copies)
{
    if (copies.empty())
        return;
    Replacements replacements;
    std::set<QPDFObjGen> dropped;
    for (const auto& [copy, original] : copies) {
        replacements.emplace(copy, pdf.getObjectByObjGen(original));
        dropped.insert(copy);
    }
    RedirectEverywhere(pdf, replacements, dropped);
}
