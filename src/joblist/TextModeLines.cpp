/*
 * Splits a descriptor's bytes into lines, reading 64 KiB at a time. Fill drops the bytes already
 * delivered and appends the next read. Next scans the buffer from m_pos for a line feed and calls
 * Fill when none is found.
 */
#include "joblist/TextModeLines.h"

#include <cerrno>
#include <unistd.h>

namespace {
constexpr qsizetype kChunkBytes = 64 * 1024;
}

bool TextModeLines::Fill()
{
    if (m_atEnd)
        return false;
    // Bytes before m_pos were delivered already, so the buffer keeps only the unfinished line.
    m_buffer.remove(0, m_pos);
    m_pos = 0;
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    ssize_t n;
    do {
        n = ::read(m_fd, chunk.data(), size_t(chunk.size()));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        throw ReadError{};
    chunk.truncate(n);
    m_sawNul = m_sawNul || chunk.contains('\0');
    // A CR held back from the last read rejoins here, so a CR LF split across two reads still
    // becomes one LF.
    if (m_heldCr)
        chunk.prepend('\r');
    m_heldCr = false;
    if (n == 0) {
        m_atEnd = true;
        if (chunk.isEmpty())
            return false;
    } else if (chunk.endsWith('\r')) {
        chunk.chop(1);
        m_heldCr = true;
    }
    chunk.replace("\r\n", "\n");
    m_buffer.append(chunk);
    return true;
}

bool TextModeLines::Next(QByteArray& line, bool& tooLong)
{
    tooLong = false;
    line.clear();
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', m_pos);
        if (lf >= 0) {
            const qsizetype length = lf + 1 - m_pos;
            tooLong = tooLong || length > m_maxLineBytes;
            if (!tooLong)
                line = m_buffer.mid(m_pos, length);
            m_pos = lf + 1;
            return true;
        }
        // Once an unfinished line passes the limit, its bytes are dropped so memory stays bounded,
        // and the line ends at the next line feed.
        if (m_buffer.size() - m_pos > m_maxLineBytes) {
            tooLong = true; // drop what came of it so far; the rest follows
            m_buffer.clear();
            m_pos = 0;
        }
        if (!Fill()) {
            const bool hasLast = tooLong || m_pos < m_buffer.size();
            if (hasLast && !tooLong)
                line = m_buffer.mid(m_pos);
            m_buffer.clear();
            m_pos = 0;
            return hasLast;
        }
    }
}
