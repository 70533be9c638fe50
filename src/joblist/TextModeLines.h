#pragma once
#include <QByteArray>

// Reads the lines of an open file the way a text-mode stream delivers them: CR
// LF arrives as LF (a lone CR stays), each line with its line feed, the last one
// without when the file does not end in one. A line longer than the limit (line
// feed included) is reported as too long and skipped whole, without ever being
// held in memory. Throws ReadError when reading fails.
class TextModeLines {
public:
    struct ReadError {};

    TextModeLines(int fd, qsizetype maxLineBytes) : m_fd(fd), m_maxLineBytes(maxLineBytes) {}

    // False at the end of the file. `tooLong` set means `line` is empty and the
    // line was dropped.
    bool Next(QByteArray& line, bool& tooLong);
    // Whether any byte read so far, in a line too long to be delivered as well,
    // was a NUL: no text file holds one.
    bool SawNulByte() const { return m_sawNul; }

private:
    bool Fill();

    int m_fd;
    qsizetype m_maxLineBytes;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_heldCr = false; // a CR at the end of a chunk waits for the next one
    bool m_atEnd = false;
    bool m_sawNul = false;
};
