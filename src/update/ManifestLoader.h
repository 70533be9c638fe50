#pragma once
#include "update/UpdateInfo.h"

#include <QObject>
#include <QPointer>

// Loads manifests into an update record on the event loop, one at a time. An
// existing local file is read without blocking (LocalFileRead); anything else
// is fetched with HttpGet, following redirects, and decoded as the locale's
// text whatever the document declares. Either way the text must be one
// well-formed XML document of at most 1 MiB nesting at most 64 deep, or the
// record stays as it is.
class ManifestLoader : public QObject {
    Q_OBJECT
public:
    // info outlives the loader.
    explicit ManifestLoader(CUpdateInfo& info, QObject* parent = nullptr);
    // Aborts a load in flight; the record stays as it is.
    ~ManifestLoader() override;

    // Starts loading source (a local file or a URL) into the record; a load
    // still running is aborted first. Loaded follows on the event loop, also
    // when the load fails or source is empty.
    void LoadManifest(const QString& source);
    // Ends the load in flight wherever it is, a blocked read of a local file
    // included; the record stays as it is and Loaded does not follow.
    void Abort();
    bool IsLoading() const { return !m_source.isNull(); }

signals:
    // The record holds what the load found, or what it held before. A
    // receiver may destroy the loader.
    void Loaded();

private:
    template <typename Text>
    void Apply(const Text& text);

    CUpdateInfo& m_info;
    QPointer<QObject> m_source; // the read or request in flight
};
