// Bookmark titles made from file names.
#pragma once

#include <string>

// The file name of `path` without folder and without its last extension.
std::string FileStem(const std::string& path);
// `text` as UTF-8: kept when it already is, else converted from the locale's
// character set (file names on a GB18030 system, say), else with the
// undecodable bytes replaced.
std::string ToUtf8(const std::string& text);
