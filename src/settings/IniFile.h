#pragma once
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// A small INI store with the rules of the Windows private-profile functions,
// so that a settings file moves between both worlds unchanged: section and key
// names compare ignoring case, the first matching section and key win, a new
// key goes to the end of its section and a new section to the end of the file.
// The file is kept as its lines: every line the store does not rewrite is
// written back byte for byte (its own line end included); lines it writes end
// in CR LF. Text is UTF-8; reading accepts CR LF and LF.
class IniFile {
public:
    // A missing or unreadable file gives an empty store.
    static IniFile Read(const QString& path);
    // Like Read, but tells an unreadable file (it exists and opening or reading
    // it failed) from a missing one: nothing for the first, an empty store for
    // the second. A caller that would write the file back must not replace one
    // it could not read, or every value it holds would be lost.
    static std::optional<IniFile> Load(const QString& path);
    static IniFile Parse(const QByteArray& bytes);

    // The value as the profile reader returns it: trimmed, one pair of
    // enclosing quotes removed. Empty when the section or key is missing.
    std::optional<QString> Value(const QString& section, const QString& key) const;

    // Sets or adds the key. A value holding a line break cannot be stored
    // without turning into lines of its own, so it is refused (false) and the
    // key keeps its old value.
    bool SetValue(const QString& section, const QString& key, const QString& value);

    QByteArray ToBytes() const;

    // Replaces `path` atomically (temporary file and rename), creating its
    // folder when missing. False when the file could not be written; the old
    // file is then left as it was.
    bool Write(const QString& path) const;

    // The profile integer reader: leading blanks, an optional sign, decimal
    // digits up to the first other character (no digits give 0); the result
    // wraps to 32 bits, so "-1" reads as 4294967295.
    static unsigned ParseInt(const QString& text);
    // The same reading brought into low..high without wrapping: a negative
    // number gives low, a number of any length above high gives high.
    static unsigned ParseIntInRange(const QString& text, unsigned low, unsigned high);

private:
    struct Line {
        QByteArray text; // without its line end
        QByteArray eol;  // "\r\n", "\n" or empty for a last line without one
    };
    struct Parsed {
        enum Kind { Other, Section, Key } kind = Other;
        QString name;  // section or key name, trimmed
        QString value; // raw text after '=' (keys only)
    };

    Parsed ParseLine(qsizetype index) const;
    qsizetype FindSection(const QString& section) const;
    qsizetype SectionEnd(qsizetype header) const; // index of the next header or the line count
    void InsertLine(qsizetype index, const QString& text);

    QList<Line> m_lines;
};
