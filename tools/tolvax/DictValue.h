// A dictionary's value for a key, for code that looks up many keys its
// dictionaries mostly lack.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <string>

// libqpdf's getKey() gives a key the dictionary lacks a null described for
// warnings, which costs more than the lookup. hasKey() resolves the value,
// so this is for callers that resolve it anyway.
inline QPDFObjectHandle ValueOf(QPDFObjectHandle dict, const std::string& key)
{
    return dict.hasKey(key) ? dict.getKey(key) : QPDFObjectHandle::newNull();
}
