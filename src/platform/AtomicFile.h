#pragma once
#include <QByteArray>
#include <QString>

// Replaces `path` with `content` so that a crash or kill at any moment leaves
// either the old file or the new one, never a torn one: the content goes to a
// temporary file in the same folder, is flushed to disk, and is renamed over the
// target. Returns false (and leaves the old file) when any step fails.
bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error = nullptr);
