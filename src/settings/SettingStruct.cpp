/*
 * Loads and stores the settings record and single values in one section of the settings file
 * through IniFile. Every read opens the file afresh. Every write goes through WriteValues, which
 * loads the whole file, changes only the given keys and replaces it in one step, so keys this code
 * does not know survive. Reads fall back to defaults for a missing or unreadable file, and writes
 * refuse to touch a file that exists but could not be read.
 */
#include "settings/SettingStruct.h"

#include "common/AppPaths.h"
#include "settings/IniFile.h"

#include <QMutexLocker>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
const QString kSection = QStringLiteral("VELLUMARK");

// The platform reads text values into a buffer of 4096 characters.
constexpr qsizetype kMaxValueLength = 4095;

using KeyValues = std::vector<std::pair<QString, QString>>;

QString StringFrom(const IniFile& ini, const QString& key, const QString& defaultValue)
{
    const std::optional<QString> value = ini.Value(kSection, key);
    if (!value)
        return defaultValue;
    // Example: a 5000-unit value keeps its first 4095 UTF-16 units; if the last of them is the
    // high half of a surrogate pair, it is chopped too, leaving 4094.
    QString text = value->left(kMaxValueLength);
    if (text.size() == kMaxValueLength && text.back().isHighSurrogate())
        text.chop(1); // never keep half a character
    return text;
}

unsigned IntFrom(const IniFile& ini, const QString& key, unsigned defaultValue)
{
    const std::optional<QString> value = ini.Value(kSection, key);
    // an empty entry gives the default, as the platform's reader does
    if (!value || value->isEmpty())
        return defaultValue;
    // Any non-empty text parses and wraps to 32 bits instead of giving the default: "abc" gives 0
    // and "-1" gives 4294967295.
    return IniFile::ParseInt(*value);
}

unsigned IntervalFrom(const IniFile& ini)
{
    const std::optional<QString> value = ini.Value(kSection, QStringLiteral("Interval"));
    if (!value || value->isEmpty())
        return 0;
    // Unlike IntFrom this never wraps: "-5" gives 0 and "99999999999" gives 86400.
    return IniFile::ParseIntInRange(*value, 0, SettingStruct::kMaxInterval);
}

QString IntText(int value)
{
    return QString::number(value);
}

// One read and one atomic replace of the file for any number of keys; keys new
// to the file are appended in the order given. A file that exists but could not
// be read is left alone: writing only these keys would drop everything else.
// `optional` values are written only when not "0" or already in the file.
bool WriteValues(const KeyValues& values, const KeyValues& optional = {})
{
    const QString path = SettingsFilePath();
    std::optional<IniFile> ini = IniFile::Load(SettingsFileToRead(path));
    if (!ini)
        return false;
    for (const auto& [key, value] : values)
        ini->SetValue(kSection, key, value);
    for (const auto& [key, value] : optional)
        if (value != QLatin1String("0") || ini->Value(kSection, key))
            ini->SetValue(kSection, key, value);
    return ini->Write(path);
}

KeyValues OptionalValues(const SettingStruct& setting)
{
    return {{QStringLiteral("KeepFolderTree"), IntText(setting.KeepFolderTree.load())}};
}

KeyValues RecordValues(const SettingStruct& setting)
{
    // A count above INT_MAX, as a stored "-1" reads, is written here as a negative number, and
    // ParseInt wraps it back to the same unsigned value on the next Load.
    return {
        {QStringLiteral("MergeThreadCount"), IntText(static_cast<int>(setting.MergeThreadCount.load()))},
        {QStringLiteral("SaveToType"), IntText(setting.SaveToType.load())},
        {QStringLiteral("Override"), IntText(setting.Override.load())},
        {QStringLiteral("Interval"), IntText(static_cast<int>(setting.Interval.load()))},
        {QStringLiteral("ShutdownWindows"), IntText(setting.ShutdownWindows.load())},
        {QStringLiteral("SavePath"), setting.SavePath()},
    };
}
}

QString SettingStruct::SavePath() const
{
    QMutexLocker lock(&m_savePathLock);
    return m_savePath;
}

void SettingStruct::SetSavePath(const QString& path)
{
    QMutexLocker lock(&m_savePathLock);
    m_savePath = path;
}

int SettingStruct::EffectiveMergeThreadCount() const
{
    // Example: a stored 0 gives 1, and 4294967295 (a stored "-1") gives 100.
    return static_cast<int>(std::clamp(MergeThreadCount.load(), 1u, 100u));
}

bool SettingStruct::Load()
{
    const std::optional<IniFile> loaded = IniFile::Load(SettingsFileToRead(SettingsFilePath()));
    // An unreadable file is read as an empty store, so every field below takes its default; only
    // the return value tells the two cases apart.
    const IniFile ini = loaded.value_or(IniFile());
    MergeThreadCount = IntFrom(ini, QStringLiteral("MergeThreadCount"), 5);
    ShutdownWindows = static_cast<int>(IntFrom(ini, QStringLiteral("ShutdownWindows"), 0));
    Interval = IntervalFrom(ini);
    SaveToType = static_cast<int>(IntFrom(ini, QStringLiteral("SaveToType"), 0));
    Override = static_cast<int>(IntFrom(ini, QStringLiteral("Override"), 0));
    // Any non-zero number, such as 7, is kept as 1.
    KeepFolderTree = IntFrom(ini, QStringLiteral("KeepFolderTree"), 0) != 0 ? 1 : 0;
    SetSavePath(StringFrom(ini, QStringLiteral("SavePath"), QString()));
    return loaded.has_value();
}

bool SettingStruct::Save() const
{
    // Keys new to the file are appended in this order: the record's keys first, then
    // KeepFolderTree under its optional rule.
    return WriteValues(RecordValues(*this), OptionalValues(*this));
}

bool LoadSettings(SettingStruct& setting, QString& lastList)
{
    const bool readable = setting.Load();
    // LastList comes from a second, separate read of the file; an unreadable file gives the empty
    // default here.
    lastList = ReadSettingString(QStringLiteral("LastList"), QString());
    return readable;
}

bool SaveSettings(const SettingStruct& setting, const QString& lastList)
{
    KeyValues values = RecordValues(setting);
    // LastList follows the record's keys, so on a new file it lands after them and before
    // KeepFolderTree, all in one replace.
    values.emplace_back(QStringLiteral("LastList"), lastList);
    return WriteValues(values, OptionalValues(setting));
}

QString SettingsFilePath()
{
    return AppConfigDir() + QStringLiteral("Setting.ini");
}

QString ReadSettingString(const QString& key, const QString& defaultValue)
{
    return StringFrom(IniFile::Read(SettingsFileToRead(SettingsFilePath())), key, defaultValue);
}

unsigned ReadSettingInt(const QString& key, unsigned defaultValue)
{
    return IntFrom(IniFile::Read(SettingsFileToRead(SettingsFilePath())), key, defaultValue);
}

void WriteSettingString(const QString& key, const QString& value)
{
    WriteValues({{key, value}});
}

void WriteSettingInt(const QString& key, int value)
{
    // Written as signed decimal: -1 becomes "-1", which ReadSettingInt reads back as 4294967295.
    WriteSettingString(key, IntText(value));
}
