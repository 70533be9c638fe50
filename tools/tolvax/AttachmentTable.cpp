/*
 * Gathers the embedded files of every input into one set for the merged file. AddInput copies each
 * /EmbeddedFiles entry and each catalog /AF item into the output through CopyInto, and renames an
 * entry whose name an earlier input already took. m_used is shared across all AddInput calls, so
 * names are unique over the whole merge. WriteTo is called once all inputs are added and puts the
 * collected entries and associated files into the output catalog. RemoveAttachments works on one
 * input on its own: it strips the file attachment annotations from the pages and counts the files
 * they and the tree hold.
 */
#include "AttachmentTable.h"

#include "DictValue.h"
#include "UniqueName.h"

#include "DestCopier.h"

namespace {

bool IsFileAttachment(QPDFObjectHandle annot)
{
    return annot.isDictionary() && annot.getKey("/Subtype").isNameAndEquals("/FileAttachment");
}

QPDFObjectHandle EmbeddedFilesTree(QPDF& pdf)
{
    QPDFObjectHandle names = ValueOf(pdf.getRoot(), "/Names");
    return names.isDictionary() ? ValueOf(names, "/EmbeddedFiles") : QPDFObjectHandle::newNull();
}

// A file specification's shown names that read `from` now read `to`.
void RenameFileSpec(QPDFObjectHandle attached, const std::string& from, const std::string& to)
{
    if (!attached.isDictionary())
        return;
    for (const char* key : {"/UF", "/F"}) {
        QPDFObjectHandle name = attached.getKey(key);
        if (name.isString() && name.getUTF8Value() == from)
            attached.replaceKey(key, QPDFObjectHandle::newUnicodeString(to));
    }
}

} // namespace

// A dot marks an extension only when it is not the first character and no '/' follows it. So
// "report.pdf" with k = 3 gives "report-3.pdf", ".notes" gives ".notes-3" and "v1.2/data" gives
// "v1.2/data-3".
std::string NumberedFileName(const std::string& name, unsigned k)
{
    const size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos;
    const std::string suffix = "-" + std::to_string(k);
    return hasExtension ? name.substr(0, dot) + suffix + name.substr(dot) : name + suffix;
}

void AttachmentTable::AddInput(QPDF& out, QPDF& in)
{
    WalkNameTree(EmbeddedFilesTree(in), [&](const std::string& key, QPDFObjectHandle attached) {
        // Copied through the same copier as the pages: an attachment that a
        // page's annotation also shows stays one file.
        QPDFObjectHandle copy = CopyInto(out, in, attached);
        // Tree keys are PDF strings. Reading them as UTF-8 lets names be compared and numbered as
        // text, and the claimed name is turned back into PDF string bytes when it is stored as the
        // key.
        const std::string name = QPDFObjectHandle::newString(key).getUTF8Value();
        const std::string claimed = ClaimUniqueName(m_used, name, NumberedFileName);
        // Only a renamed entry has its /UF and /F changed, and only those of them that showed the
        // old name.
        if (claimed != name) {
            if (!copy.isIndirect())
                copy = out.makeIndirectObject(copy);
            RenameFileSpec(copy, name, claimed);
        }
        m_entries.emplace_back(QPDFObjectHandle::newUnicodeString(claimed).getStringValue(), copy);
    });
    QPDFObjectHandle associated = ValueOf(in.getRoot(), "/AF");
    if (associated.isArray())
        for (const QPDFObjectHandle& attached : associated.aitems())
            m_associated.push_back(CopyInto(out, in, attached));
}

void AttachmentTable::WriteTo(QPDF& out)
{
    QPDFObjectHandle root = out.getRoot();
    if (!m_associated.empty())
        root.replaceKey("/AF", QPDFObjectHandle::newArray(m_associated));
    if (m_entries.empty())
        return;
    QPDFObjectHandle names = ValueOf(root, "/Names");
    if (!names.isDictionary()) {
        names = out.makeIndirectObject(QPDFObjectHandle::newDictionary());
        root.replaceKey("/Names", names);
    }
    names.replaceKey("/EmbeddedFiles", MakeNameTree(out, m_entries));
}

size_t RemoveAttachments(QPDF& in)
{
    // Files are counted once however often the tree and the pages name them.
    std::set<QPDFObjGen> files;
    // A direct file specification has no object number to tell it apart from others, so each time
    // one is met it adds one to the count.
    size_t directFiles = 0;
    auto count = [&](QPDFObjectHandle attached) {
        if (attached.isIndirect())
            files.insert(attached.getObjGen());
        else
            ++directFiles;
    };
    WalkNameTree(EmbeddedFilesTree(in), [&](const std::string&, QPDFObjectHandle attached) { count(attached); });
    for (QPDFObjectHandle page : in.getAllPages()) {
        QPDFObjectHandle annots = ValueOf(page, "/Annots");
        if (!annots.isArray())
            continue;
        std::vector<QPDFObjectHandle> kept;
        for (QPDFObjectHandle annot : annots.aitems())
            if (IsFileAttachment(annot))
                count(annot.getKey("/FS"));
            else
                kept.push_back(annot);
        // The page's /Annots array is replaced only when at least one annotation was removed.
        if (kept.size() != static_cast<size_t>(annots.getArrayNItems()))
            page.replaceKey("/Annots", QPDFObjectHandle::newArray(kept));
    }
    return files.size() + directFiles;
}
