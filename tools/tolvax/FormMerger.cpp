/*
 * Builds one interactive form out of the forms of several inputs. Each input is added with
 * AddInput after its pages were copied, and the result is written once by WriteTo. AddInput copies
 * the input's top-level fields and merges its resource dictionary, renaming fonts that clash and
 * rewriting the fields' default appearances to match. It then pushes form defaults that differ
 * from the merged ones down onto its top-level fields, and renames top-level names that earlier
 * inputs already used. The members carry state from one input to the next: names taken, fields,
 * calculation order, resources, defaults and flags.
 */
#include "FormMerger.h"

#include "DestCopier.h"
#include "DictValue.h"

#include <cstring>
#include <functional>

namespace {

// Bounds the recursion into /Kids, so a deeply nested field tree stops at this depth.
constexpr int kMaxFieldDepth = 64;
const char* const kInheritedDefaults[] = {"/DA", "/Q"};

// True for a byte that ends a PDF name token: white space, a delimiter, or the end of the string.
bool IsNameEnd(char c)
{
    return std::strchr(" \t\r\n\f/[]()<>{}%", c) != nullptr || c == '\0';
}

// Calls `visit` for every field below and including `field` once.
void ForEachField(QPDFObjectHandle field, int depth, std::set<QPDFObjGen>& seen,
                  const std::function<void(QPDFObjectHandle)>& visit)
{
    if (!field.isDictionary() || depth > kMaxFieldDepth)
        return;
    // An indirect field already visited is skipped, so a subtree reached twice, or a /Kids loop,
    // visits each field once. Direct dictionaries carry no object number to track.
    if (field.isIndirect() && !seen.insert(field.getObjGen()).second)
        return;
    visit(field);
    QPDFObjectHandle kids = field.getKey("/Kids");
    if (kids.isArray())
        for (const QPDFObjectHandle& kid : kids.aitems())
            ForEachField(kid, depth + 1, seen, visit);
}

// Returns the first of wanted-2, wanted-3, ... that is not in used, and never wanted itself. With
// used holding /Helv and /Helv-2, wanting /Helv gives /Helv-3. The result is not added to used.
std::string Claim(std::set<std::string>& used, const std::string& wanted)
{
    for (unsigned k = 2;; ++k) {
        std::string candidate = wanted + "-" + std::to_string(k);
        if (!used.count(candidate))
            return candidate;
    }
}

// Two indirect objects are the same only when object and generation match. Two direct values are
// the same when their unparsed text is equal, and a mix of direct and indirect is never the same.
bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b)
{
    if (a.isIndirect() || b.isIndirect())
        return a.isIndirect() && b.isIndirect() && a.getObjGen() == b.getObjGen();
    return a.unparse() == b.unparse();
}

} // namespace

// Every slash starts a name that runs to the next delimiter, and the whole name, slash included,
// is looked up. With renames {/Helv: /Helv-2}, "/Helv 12 Tf 0 g" becomes "/Helv-2 12 Tf 0 g".
std::string RenameFontsInAppearance(const std::string& da, const std::map<std::string, std::string>& renames)
{
    if (renames.empty())
        return da;
    std::string result;
    size_t i = 0;
    while (i < da.size()) {
        if (da[i] != '/') {
            result += da[i++];
            continue;
        }
        size_t end = i + 1;
        while (end < da.size() && !IsNameEnd(da[end]))
            ++end;
        const std::string name = da.substr(i, end - i);
        auto it = renames.find(name);
        result += it == renames.end() ? name : it->second;
        i = end;
    }
    return result;
}

// Copies each entry of each category in the input's /DR into m_resources. Returns a map, for fonts
// only, from the input's key to the key it was stored under, and only for keys that had to change.
FormMerger::Renames FormMerger::MergeResources(QPDF& out, QPDF& in, QPDFObjectHandle inResources)
{
    Renames fonts;
    if (!inResources.isDictionary())
        return fonts;
    for (auto [category, entries] : inResources.ditems()) {
        if (!entries.isDictionary())
            continue;
        QPDFObjectHandle merged = m_resources.getKey(category);
        if (!merged.isDictionary()) {
            merged = QPDFObjectHandle::newDictionary();
            m_resources.replaceKey(category, merged);
        }
        for (auto [key, value] : entries.ditems()) {
            QPDFObjectHandle copy = CopyInto(out, in, value);
            QPDFObjectHandle present = merged.getKey(key);
            if (present.isNull()) {
                merged.replaceKey(key, copy);
                continue;
            }
            // Only fonts are named by the fields (in their default
            // appearance): a clashing font gets a name of its own, other
            // resources keep the first one.
            if (category != "/Font" || SameObject(present, copy))
                continue;
            // The set is rebuilt from the merged category each time, so names given to earlier
            // clashes in this loop are avoided too.
            std::set<std::string> used;
            for (const std::string& k : merged.getKeys())
                used.insert(k);
            std::string renamed = Claim(used, key);
            merged.replaceKey(renamed, copy);
            fonts[key] = renamed;
        }
    }
    return fonts;
}

// A field is renamed only when an earlier input used its name; names repeated within this input
// alone stay. Fields without a string /T are neither renamed nor recorded.
std::vector<FieldRename> FormMerger::RenameClashes(const std::vector<QPDFObjectHandle>& fields)
{
    // A new name must be free among the earlier inputs' names and this
    // input's own; the same clashing name always becomes the same new name.
    std::set<std::string> used = m_topNames;
    std::vector<std::pair<QPDFObjectHandle, std::string>> named;
    for (QPDFObjectHandle field : fields) {
        QPDFObjectHandle title = field.getKey("/T");
        if (!title.isString())
            continue;
        named.emplace_back(field, title.getUTF8Value());
        used.insert(named.back().second);
    }
    std::map<std::string, std::string> renamed;
    std::vector<FieldRename> renames;
    for (auto& [field, name] : named) {
        if (!m_topNames.count(name))
            continue;
        // Two fields of this input both named A, with A already taken, both become A-2 and so stay
        // together.
        auto it = renamed.find(name);
        if (it == renamed.end()) {
            it = renamed.emplace(name, Claim(used, name)).first;
            used.insert(it->second);
            renames.push_back({name, it->second});
        }
        field.replaceKey("/T", QPDFObjectHandle::newUnicodeString(it->second));
    }
    m_topNames = std::move(used);
    return renames;
}

// Rewrites the /DA of every field in this input's trees with the font renames, then reconciles the
// form-wide /DA and /Q. The first input to set one makes it the merged default.
void FormMerger::MergeDefaults(QPDF& out, QPDF& in, QPDFObjectHandle inForm,
                               const std::vector<QPDFObjectHandle>& fields, const Renames& fonts)
{
    std::set<QPDFObjGen> seen;
    if (!fonts.empty())
        for (const QPDFObjectHandle& top : fields)
            ForEachField(top, 0, seen, [&](QPDFObjectHandle field) {
                QPDFObjectHandle da = field.getKey("/DA");
                if (da.isString())
                    field.replaceKey("/DA",
                                     QPDFObjectHandle::newString(RenameFontsInAppearance(da.getStringValue(), fonts)));
            });
    // The form's defaults apply to fields that set none of their own. Where
    // this input's differ from the merged form's, its top-level fields carry
    // them, and the fields below inherit them from there.
    for (const char* key : kInheritedDefaults) {
        QPDFObjectHandle value = inForm.getKey(key);
        if (value.isNull())
            continue;
        value = CopyInto(out, in, value);
        // The form's /DA names fonts through /DR, so it gets the same renames as the fields'.
        if (value.isString() && std::strcmp(key, "/DA") == 0)
            value = QPDFObjectHandle::newString(RenameFontsInAppearance(value.getStringValue(), fonts));
        auto present = m_defaults.find(key);
        if (present == m_defaults.end()) {
            m_defaults.emplace(key, value);
            continue;
        }
        if (SameObject(present->second, value))
            continue;
        for (QPDFObjectHandle field : fields)
            if (!field.hasKey(key))
                field.replaceKey(key, value);
    }
}

std::vector<FieldRename> FormMerger::AddInput(QPDF& out, QPDF& in)
{
    QPDFObjectHandle form = ValueOf(in.getRoot(), "/AcroForm");
    if (!form.isDictionary() || !form.getKey("/Fields").isArray())
        return {};
    // The pages were copied through the same copier: each field, and each
    // parent of a widget, comes out as the object the copied pages hold.
    std::vector<QPDFObjectHandle> fields;
    for (QPDFObjectHandle field : form.getKey("/Fields").aitems())
        if (field.isIndirect() && field.isDictionary())
            fields.push_back(out.copyForeignObject(field));
    // Resources are merged first because MergeDefaults needs the font renames to rewrite the /DA
    // strings.
    const Renames fonts = MergeResources(out, in, form.getKey("/DR"));
    MergeDefaults(out, in, form, fields, fonts);
    std::vector<FieldRename> renames = RenameClashes(fields);
    m_fields.insert(m_fields.end(), fields.begin(), fields.end());

    QPDFObjectHandle order = form.getKey("/CO");
    if (order.isArray())
        for (QPDFObjectHandle field : order.aitems())
            if (field.isIndirect())
                m_calculationOrder.push_back(out.copyForeignObject(field));
    // NeedAppearances is set once any input asks for it. The signature flag bits of all inputs are
    // combined by OR, so 1 and 2 give 3.
    m_needAppearances = m_needAppearances || (form.getKey("/NeedAppearances").isBool() &&
                                            form.getKey("/NeedAppearances").getBoolValue());
    if (form.getKey("/SigFlags").isInteger())
        m_sigFlags |= form.getKey("/SigFlags").getIntValue();
    return renames;
}

// Does nothing when no input had fields. Optional entries are written only when they hold
// something, and the form replaces any /AcroForm the catalog had.
void FormMerger::WriteTo(QPDF& out)
{
    if (m_fields.empty())
        return;
    auto form = QPDFObjectHandle::newDictionary();
    form.replaceKey("/Fields", QPDFObjectHandle::newArray(m_fields));
    if (!m_resources.getKeys().empty())
        form.replaceKey("/DR", m_resources);
    for (const auto& [key, value] : m_defaults)
        form.replaceKey(key, value);
    if (!m_calculationOrder.empty())
        form.replaceKey("/CO", QPDFObjectHandle::newArray(m_calculationOrder));
    if (m_needAppearances)
        form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    if (m_sigFlags != 0)
        form.replaceKey("/SigFlags", QPDFObjectHandle::newInteger(m_sigFlags));
    out.getRoot().replaceKey("/AcroForm", out.makeIndirectObject(form));
}
