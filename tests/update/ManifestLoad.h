#pragma once
#include "update/ManifestLoader.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

// Loads source into info as the program does, serving events until the load
// has ended.
inline void LoadManifestInto(CUpdateInfo& info, const QString& source)
{
    ManifestLoader loader(info);
    QSignalSpy loaded(&loader, &ManifestLoader::Loaded);
    loader.LoadManifest(source);
    EXPECT_TRUE(loaded.wait(30000)) << source.toStdString();
}
