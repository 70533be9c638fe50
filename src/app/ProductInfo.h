#pragma once
#include <QString>

// Names, version and addresses of the product, kept in one place.
namespace ProductInfo {

inline QString Title() { return QStringLiteral("Qorrin-VellumarkV1.00-20150113"); }
inline QString Version() { return QStringLiteral("1.00-20150113"); }
inline QString AppType() { return QStringLiteral("vellumark"); }

// The window title while a list file is current: product title, em dash, path.
inline QString TitleWithListFile(const QString& path)
{
    return QStringLiteral("%1\u2014%2").arg(Title(), path);
}

// Link targets of the help button, the about box and the tray menu's help.
inline QString HelpPageUrl() { return QStringLiteral("https://vellumark.example/help"); }
inline QString SupportContactUrl() { return QStringLiteral("https://vellumark.example/contact"); }
inline QString MakerSiteUrl() { return QStringLiteral("https://vellumark.example/"); }

} // namespace ProductInfo
