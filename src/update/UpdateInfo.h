#pragma once
#include <QString>

#include <pugixml.hpp>

#include <atomic>
#include <mutex>

// The update record: the running program's version and type, and what the
// last manifest listed for that type. Loads may run on several threads at
// once; each one's writes land together under the record's lock, and readers
// take a consistent copy.
class CUpdateInfo {
public:
    struct Fields {
        QString m_strCurVersion;
        QString m_strAppType;
        QString m_strNewVersion;
        QString m_strInfo; // with line breaks inserted
        QString m_strDownAddr;
        QString m_strVDate;
        QString m_strMatchedAppType;
    };

    CUpdateInfo() = default;
    virtual ~CUpdateInfo() = default;
    CUpdateInfo(const CUpdateInfo&) = delete;
    CUpdateInfo& operator=(const CUpdateInfo&) = delete;

    void SetCurrent(const QString& version, const QString& appType);

    // source is an existing local file, or else a URL fetched with HttpGet.
    // Fields are overwritten only as far as the walk reaches; a failure stops
    // quietly, and so does text that is not one well-formed XML document of at
    // most 1 MiB nesting at most 64 deep. abort, when given, ends the load
    // early wherever it is, a blocked read of a local file included.
    void LoadManifest(const QString& source, const std::atomic<bool>* abort = nullptr);

    Fields Snapshot() const;

    // 1 when the manifest lists a newer version for our type, else -1.
    int CompareVersion() const { return CompareVersion(Snapshot()); }
    static int CompareVersion(const Fields& fields);

    // "1.00-20150113" gives 100 and 20150113; success when both are at least 1.
    static bool ParseVersion(const QString& text, int& version, int& date);
    // Inserts breakText after every width characters (UTF-16 units).
    static void InsertLineBreaks(QString& text, const QString& breakText, int width);
    static QString GetAttribute(const pugi::xml_node& node, const char* name, const QString& defaultValue);
    static QString GetChildText(const pugi::xml_node& node, const char* name);

private:
    void ApplyManifest(const pugi::xml_document& doc);

    mutable std::mutex m_csRecord;
    Fields m_fields;
};
