#pragma once
#include <QString>

class QXmlStreamReader;

// The update record: the running program's version and type, and what the
// last manifest listed for that type. Lives on the window's thread, where
// manifests are loaded (ManifestLoader) and read.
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

    // Fills the record from the manifest the reader holds (ReadManifest).
    // Fields are overwritten only as far as the walk reaches; a malformed
    // manifest changes nothing and gives false.
    bool ApplyManifest(QXmlStreamReader& reader);

    Fields Snapshot() const { return m_fields; }

    // 1 when the manifest lists a newer version for our type, else -1.
    int CompareVersion() const { return CompareVersion(m_fields); }
    static int CompareVersion(const Fields& fields);

    // "1.00-20150113" gives 100 and 20150113; success when both are at least 1.
    static bool ParseVersion(const QString& text, int& version, int& date);
    // Inserts breakText after every width characters (UTF-16 units).
    static void InsertLineBreaks(QString& text, const QString& breakText, int width);

private:
    Fields m_fields;
};
