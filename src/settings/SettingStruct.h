#pragma once
#include <QMutex>
#include <QString>

#include <atomic>

// The settings record. One instance, owned by the main window, edited by the
// settings dialog and read by the merge workers while they run: the numbers are
// atomics, and SavePath is copied under a lock, so no reader sees a torn value.
class SettingStruct {
public:
    SettingStruct() = default;
    virtual ~SettingStruct() = default;

    QString SavePath() const;
    void SetSavePath(const QString& path);

    std::atomic<int> SaveToType{0};                // 0 = into SavePath, 1 = into the job's folder
    std::atomic<unsigned> MergeThreadCount{5};      // as stored; see EffectiveMergeThreadCount
    std::atomic<unsigned> Interval{0};              // seconds before each job, 0..kMaxInterval
    std::atomic<int> Override{0};                  // 1 = replace an existing output
    std::atomic<int> ShutdownWindows{0};           // 1 = power off after a run
    // 1 = with SaveToType 0, outputs keep the folders below the list's common
    // folder (<SavePath>/2019/01.pdf). Key KeepFolderTree, written only once
    // it was set, so files that never used it stay as they were.
    std::atomic<int> KeepFolderTree{0};

    // The longest pause before a job: one day. A stored value is read into
    // 0..kMaxInterval without wrapping, so a slip of extra digits gives a day's
    // pause, not decades, and a negative one none; the dialog refuses the rest.
    static constexpr unsigned kMaxInterval = 86400;

    // The number of workers a run may start: the stored count brought into 1..100.
    int EffectiveMergeThreadCount() const;

    // Reads the values from the settings file, SettingsFilePath() (defaults
    // where missing).
    // False when the file exists but could not be read: the defaults are used.
    bool Load();
    // Writes the values to the settings file, keeping every other key.
    // A file that exists but cannot be read is never replaced (false).
    bool Save() const;

private:
    mutable QMutex m_savePathLock;
    QString m_savePath;
};

// The record plus the current list file path (key LastList). Both return false
// when the settings file exists but cannot be read; saving then writes nothing.
bool LoadSettings(SettingStruct& setting, QString& lastList);
bool SaveSettings(const SettingStruct& setting, const QString& lastList);

// Single values of section "VELLUMARK" in Setting.ini in the folder AppConfigDir() names.
QString SettingsFilePath();
QString ReadSettingString(const QString& key, const QString& defaultValue);
unsigned ReadSettingInt(const QString& key, unsigned defaultValue);
void WriteSettingString(const QString& key, const QString& value);
void WriteSettingInt(const QString& key, int value);
