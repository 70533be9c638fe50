/*
 * A set variable wins even when empty; otherwise the built-in address.
 */
#include "update/ManifestUrl.h"

#include <QtGlobal>

QString ManifestUrl()
{
    if (qEnvironmentVariableIsSet(kManifestUrlVariable))
        return qEnvironmentVariable(kManifestUrlVariable);
    return QString::fromLatin1(kDefaultManifestUrl);
}
