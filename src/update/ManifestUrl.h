#pragma once
#include <QString>

// Where the update manifest lives. VELLUMARK_UPDATE_URL, when set, replaces
// the address (an empty value turns the update check's requests off).
inline constexpr const char* kManifestUrlVariable = "VELLUMARK_UPDATE_URL";
inline constexpr const char* kDefaultManifestUrl = "http://update.vellumark.example/resource/qorrin/update.xml";

QString ManifestUrl();
