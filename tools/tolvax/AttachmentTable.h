// Embedded files carried into the merged file: every input's attachments
// (the /EmbeddedFiles name tree and the catalog's associated files) under
// names no other input's attachment uses.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <utility>
#include <vector>

class AttachmentTable {
public:
    void AddInput(QPDF& out, QPDF& in);
    // Puts /Names /EmbeddedFiles and /AF into the merged file's catalog.
    void WriteTo(QPDF& out);
    size_t Size() const { return m_entries.size(); }

private:
    std::set<std::string> m_used;
    std::vector<std::pair<std::string, QPDFObjectHandle>> m_entries;
    std::vector<QPDFObjectHandle> m_associated;
};

// Takes the file attachment annotations off the input's pages (before they
// are copied); returns how many files these and the /EmbeddedFiles name tree
// hold. The tree itself is left to the caller not to copy.
size_t RemoveAttachments(QPDF& in);

// "name-2.ext" for "name.ext" and k = 2.
std::string NumberedFileName(const std::string& name, unsigned k);
