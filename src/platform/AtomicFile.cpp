#include "platform/AtomicFile.h"

#include <QSaveFile>

bool WriteFileAtomically(const QString& path, const QByteArray& content, QString* error)
{
    QSaveFile file(path);
    // Unbuffered: a buffered QSaveFile (Qt 6.4) drops a short write at flush
    // (disk full, file size limit) and then commits the cut file; unbuffered,
    // write() returns the short count and the check below cancels.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(content) != content.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
