#pragma once
#include "common/ThreadFlags.h"

#include <QString>

#include <functional>

// True when the three characters after the last "." of `fileName` are "pdf" in
// any letter case (a.pdf, b.PDF, d.pdfx; not e.pd, f.pdf.bak, pdf).
bool HasPdfExtension(const QString& fileName);

// Called once per folder of a walk, children before their parent.
using FolderVisitor = std::function<void(const QString& name, const QString& path, int pdfCount)>;

// Walks `rootPath` and every folder below it, siblings in natural name order
// (the merge program's file order: 2 before 10, letter case ignored), and reports each folder after all of its subfolders (post-order)
// with the number of PDF files directly inside it. A subfolder's path is its
// parent's path, "/" and its entry name (so the children of "/" are "//name"),
// decoded with DecodePath so that every name survives byte for byte.
// Links to folders are not followed, so the walk always ends; hidden entries
// count like others; a folder that cannot be listed (or reached again) holds 0
// PDF files. The walk keeps its own stack and opens folders relative to their
// parents, so every branch is walked at any depth, also past the platform's
// path length. Throws MergeStopSignal when `flags` asks for a stop (checked per entry).
void WalkFolders(const QString& rootName, const QString& rootPath, const FolderVisitor& visit,
                 const ThreadFlagWord& flags);
