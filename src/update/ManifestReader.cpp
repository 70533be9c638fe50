/*
 * Walks the reader's tokens once, giving each open element a role from its parent's role and its
 * name, and collects update entries by role. Plain character data gathers into a run that the next
 * other token flushes into the current text field, or drops when it is only blanks; CDATA goes
 * straight in. Too deep a nesting, an entity reference, an invalid token or a reader error gives
 * no result, never a partial list.
 */
#include "update/ManifestReader.h"

#include "update/ManifestText.h"

#include <QXmlStreamReader>

#include <algorithm>
#include <utility>

namespace {
// What an open element is to the walk.
enum class Role { Other, Holder, Entry, App, Text };

QString GetAttribute(const QXmlStreamAttributes& attributes, const char* name, const QString& defaultValue)
{
    const QLatin1StringView key(name);
    return attributes.hasAttribute(key) ? attributes.value(key).toString() : defaultValue;
}

bool IsBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; });
}

class ManifestWalk {
public:
    std::optional<std::vector<ManifestEntry>> Read(QXmlStreamReader& reader)
    {
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::Characters && !reader.isCDATA()) {
                m_run += reader.text();
                continue;
            }
            // Flushed first, so pending text reaches the field before a Close trims it or an Open
            // moves on.
            EndRun();
            switch (token) {
            case QXmlStreamReader::StartElement:
                // Checked before the push: with 64 elements open, a 65th start ends the read.
                if (m_open.size() >= static_cast<std::size_t>(kMaxManifestDepth))
                    return std::nullopt;
                m_open.push_back(Open(reader));
                break;
            case QXmlStreamReader::EndElement:
                Close();
                break;
            case QXmlStreamReader::Characters: // CDATA, kept whole
                if (m_text)
                    *m_text += reader.text();
                break;
            case QXmlStreamReader::EntityReference: // an entity nobody defined
            case QXmlStreamReader::Invalid:
                return std::nullopt;
            default:
                break;
            }
        }
        // atEnd also turns true on an error such as a truncated document, so the reader's error
        // state decides.
        if (reader.hasError())
            return std::nullopt;
        return std::move(m_entries);
    }

private:
    Role Open(const QXmlStreamReader& reader)
    {
        const Role parent = m_open.empty() ? Role::Other : m_open.back();
        const QStringView name = reader.qualifiedName();
        const QXmlStreamAttributes attributes = reader.attributes();
        // Checked first, so nothing nested in a text field, not even an updateinfo, starts an
        // entry.
        if (parent == Role::Text)
            return Role::Text; // a descendant's text belongs to the same field
        if (!m_bHolderSeen && name == u"updateinfo") {
            m_bHolderSeen = true;
            return Role::Holder;
        }
        if (parent == Role::Holder && name == u"update") {
            m_entries.push_back({GetAttribute(attributes, "enable", QStringLiteral("false")),
                                 GetAttribute(attributes, "apptype", QString()), std::nullopt});
            return Role::Entry;
        }
        // m_entries.back() is this entry, since nothing is pushed while inside one; a second app
        // child becomes Other.
        if (parent == Role::Entry && name == u"app" && !m_entries.back().app) {
            ManifestApp& app = m_entries.back().app.emplace();
            app.ver = GetAttribute(attributes, "ver", QString());
            app.vdate = GetAttribute(attributes, "vdate", QString());
            m_bInfoSeen = m_bDownAddrSeen = false;
            return Role::App;
        }
        // The exchange only runs when the name matches, so it marks just the first info child of
        // this app.
        if (parent == Role::App && name == u"info" && !std::exchange(m_bInfoSeen, true)) {
            m_text = &m_entries.back().app->info;
            return Role::Text;
        }
        if (parent == Role::App && name == u"downaddr" && !std::exchange(m_bDownAddrSeen, true)) {
            m_text = &m_entries.back().app->downAddr;
            return Role::Text;
        }
        return Role::Other;
    }

    void Close()
    {
        const Role closed = m_open.back();
        m_open.pop_back();
        // Only the field element itself ends routing; a nested descendant closing keeps m_text.
        // Example: <info>\n Fixes <b>x</b>\n</info> keeps "\n Fixes " and "x", drops the blank
        // "\n", and trims to "Fixes x".
        if (closed == Role::Text && m_open.back() == Role::App) {
            *m_text = m_text->trimmed();
            m_text = nullptr;
        }
    }

    // Character data ends at the next piece of markup.
    void EndRun()
    {
        if (m_text && !IsBlank(m_run))
            *m_text += m_run;
        m_run.clear();
    }

    std::vector<ManifestEntry> m_entries;
    std::vector<Role> m_open; // the roles of the elements open at the moment
    bool m_bHolderSeen = false;
    bool m_bInfoSeen = false;
    bool m_bDownAddrSeen = false;
    // Points into m_entries; stays valid because no entry is pushed while a text field is open.
    QString* m_text = nullptr; // the field that character data goes to
    QString m_run;
};
} // namespace

std::optional<std::vector<ManifestEntry>> ReadManifest(QXmlStreamReader& reader)
{
    return ManifestWalk().Read(reader);
}
