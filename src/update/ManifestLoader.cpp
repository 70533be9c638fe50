#include "update/ManifestLoader.h"

#include "common/CodePage.h"
#include "update/HttpClient.h"
#include "update/ManifestText.h"

#include <QFileInfo>
#include <QXmlStreamReader>

#include <chrono>

namespace {
// A local file may take as long as a web request to arrive, no longer.
constexpr std::chrono::seconds kLocalReadTimeout{600};
} // namespace

ManifestLoader::ManifestLoader(CUpdateInfo& info, QObject* parent) : QObject(parent), m_info(info)
{
}

ManifestLoader::~ManifestLoader()
{
    Abort();
}

void ManifestLoader::LoadManifest(const QString& source)
{
    Abort();
    if (!source.isEmpty() && QFileInfo::exists(source)) {
        auto* read = new LocalFileRead(source, kMaxManifestBytes, kLocalReadTimeout, this);
        m_source = read;
        connect(read, &LocalFileRead::Finished, this, [this, read](bool ok, const QByteArray& bytes) {
            read->deleteLater();
            // Bytes are decoded as the document declares.
            Apply(ok ? bytes : QByteArray());
        });
        return;
    }
    m_source = HttpGet(this, source, QString(), CP_ANSI, 0, 1, [this](const QString& body) { Apply(body); },
                       kMaxManifestBytes);
}

template <typename Text>
void ManifestLoader::Apply(const Text& text)
{
    m_source = nullptr;
    if (!text.isEmpty()) {
        // Text already decoded is taken as it stands, whatever its
        // declaration says.
        QXmlStreamReader reader(text);
        m_info.ApplyManifest(reader);
    }
    emit Loaded();
}

void ManifestLoader::Abort()
{
    // Deleting the read or request ends it without a word.
    delete m_source.data();
}
