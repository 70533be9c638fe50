#pragma once
#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>

// The update manifest's text on its way to the DOM: read without blocking for
// good, and vetted before the lenient DOM parser sees it. A manifest is a few
// kilobytes; anything far bigger or deeper is hostile and refused.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;
inline constexpr int kMaxManifestDepth = 64;

// Reads a local file into bytes without ever blocking in the kernel: a FIFO or
// device that never delivers ends when abort (or the quit-time abort of web
// requests) is raised, or after timeout. False on any failure, and when the
// file holds more than maxBytes.
bool ReadLocalFile(const QString& path, std::size_t maxBytes, std::chrono::milliseconds timeout,
                   const std::atomic<bool>* abort, QByteArray& bytes);

// True when the text is one well-formed XML document (one root element, every
// entity defined, no attribute twice) whose elements nest at most
// kMaxManifestDepth deep. Bytes are decoded as the document declares; text
// already decoded is taken as it stands, whatever its declaration says.
bool IsAcceptableManifest(const QByteArray& bytes);
bool IsAcceptableManifest(const QString& text);
