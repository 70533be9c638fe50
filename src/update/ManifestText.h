#pragma once
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstddef>

class QSocketNotifier;

// The update manifest's text on its way to the record. A manifest is a few
// kilobytes; anything far bigger or deeper is hostile and refused.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int kMaxManifestDepth = 64;

// Reads a local file on the event loop without ever blocking in the kernel:
// a FIFO or device that has nothing to give yet is waited for by the event
// loop, at most for `timeout`. Finished follows on the event loop, and a
// receiver may delete the read; destroying the read ends it without a word.
class LocalFileRead : public QObject {
    Q_OBJECT
public:
    LocalFileRead(const QString& path, std::size_t maxBytes, std::chrono::milliseconds timeout,
                  QObject* parent = nullptr);
    ~LocalFileRead() override;

signals:
    // ok is false on any failure, on time-out, and when the file holds more
    // than maxBytes.
    void Finished(bool ok, const QByteArray& bytes);

private:
    void ReadAvailable();
    void End(bool ok);
    void Close();

    FileDescriptor m_fd;
    bool m_bEnded = false;
    std::size_t m_nMaxBytes;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_deadline;
    QByteArray m_bytes;
};
