#pragma once
#include <QByteArray>

#include <sys/types.h>
#include <unistd.h>

using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);

// Appends `bytes` to the file open on `fd` whole or not at all: after a short
// or failed write (a full disk, a file size limit) the file is cut back to
// where the record began, so no torn record is left for later ones to follow.
// The caller keeps other writers of the file out meanwhile (a lock), so no one
// else moves its end. False, with errno saying why, when the record is not in
// the file; `write` is replaceable for tests of a full disk.
bool AppendWhole(int fd, const QByteArray& bytes, WriteCall write = &::write);
