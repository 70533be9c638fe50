#include "merge/MergeFailureText.h"

#include "common/VisibleText.h"
#include "rules/MergeFailure.h"

namespace {
struct FailureWords {
    std::string_view code;
    const char* predicate; // follows the file's name
    bool namesFile;        // false: the line's file is no file to name (a pattern, or none)
};

// clang-format off
constexpr FailureWords kFailureWords[] = {
    {MergeFailureCode::kUsage,            "合并程序的参数有误",         false},
    {MergeFailureCode::kNoInput,          "目录中没有可合并的PDF文件", false},
    {MergeFailureCode::kNotAFile,         "不是普通文件",              true},
    {MergeFailureCode::kUnreadable,       "无法读取",                  true},
    {MergeFailureCode::kNotPdf,           "不是PDF文件",               true},
    {MergeFailureCode::kEncrypted,        "已加密，需要密码",           true},
    {MergeFailureCode::kDamaged,          "已损坏",                    true},
    {MergeFailureCode::kOutputUnwritable, "无法创建",                  true},
    {MergeFailureCode::kWriteFailed,      "写入失败",                  true},
    {MergeFailureCode::kDiskFull,         "写入失败，磁盘已满",         true},
    {MergeFailureCode::kCheckFailed,      "合并后校验未通过",           true},
};
// clang-format on
constexpr FailureWords kUnknownFailure{{}, "无法合并", true};

// The last part of the path, with control characters shown, so it names the
// file that is there.
QString ShownFileName(const QString& path)
{
    return VisibleText(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}
} // namespace

QString MergeFailureText(const QString& code, const QString& file)
{
    const std::string codeBytes = code.toStdString();
    const FailureWords* words = &kUnknownFailure;
    for (const FailureWords& known : kFailureWords) {
        if (known.code == codeBytes)
            words = &known;
    }
    const QString predicate = QString::fromUtf8(words->predicate);
    const QString name = words->namesFile ? ShownFileName(file) : QString();
    return name.isEmpty() ? predicate : name + QLatin1Char(' ') + predicate;
}
