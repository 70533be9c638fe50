#include "LayerMerger.h"

#include "DestCopier.h"

#include <set>

namespace {

std::vector<QPDFObjectHandle> Items(QPDFObjectHandle array)
{
    return array.isArray() ? array.getArrayAsVector() : std::vector<QPDFObjectHandle>{};
}

void Append(std::vector<QPDFObjectHandle>& to, QPDFObjectHandle array)
{
    for (const QPDFObjectHandle& item : Items(array))
        to.push_back(item);
}

} // namespace

void LayerMerger::addInput(QPDF& out, QPDF& in, const std::string& titleUtf8)
{
    QPDFObjectHandle properties = in.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray())
        return;
    // One copy: the groups its lists name are the groups the copied pages use.
    properties = CopyInto(out, in, properties);
    const std::vector<QPDFObjectHandle> groups = Items(properties.getKey("/OCGs"));
    if (groups.empty())
        return;
    ++inputsWithLayers_;
    groups_.insert(groups_.end(), groups.begin(), groups.end());

    QPDFObjectHandle config = properties.getKey("/D");
    if (!config.isDictionary())
        config = QPDFObjectHandle::newDictionary();
    // The merged configuration starts with every group on: an input whose
    // groups start off lists all but its /ON ones as off.
    if (config.getKey("/BaseState").isNameAndEquals("/OFF")) {
        std::set<QPDFObjGen> on;
        for (const QPDFObjectHandle& group : Items(config.getKey("/ON")))
            if (group.isIndirect())
                on.insert(group.getObjGen());
        for (const QPDFObjectHandle& group : groups)
            if (group.isIndirect() && !on.count(group.getObjGen()))
                off_.push_back(group);
    } else {
        Append(off_, config.getKey("/OFF"));
    }
    Append(on_, config.getKey("/ON"));
    Append(locked_, config.getKey("/Locked"));
    Append(radioGroups_, config.getKey("/RBGroups"));
    Append(usage_, config.getKey("/AS"));

    // The file's layers, in its own order, beneath a heading with its name.
    std::vector<QPDFObjectHandle> order{QPDFObjectHandle::newUnicodeString(titleUtf8)};
    QPDFObjectHandle own = config.getKey("/Order");
    Append(order, own.isArray() ? own : QPDFObjectHandle::newArray(groups));
    order_.push_back(QPDFObjectHandle::newArray(order));
}

void LayerMerger::writeTo(QPDF& out)
{
    if (inputsWithLayers_ == 0)
        return;
    auto config = QPDFObjectHandle::newDictionary();
    config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
    config.replaceKey("/Order", QPDFObjectHandle::newArray(order_));
    const std::pair<const char*, const std::vector<QPDFObjectHandle>*> lists[] = {
        {"/ON", &on_}, {"/OFF", &off_}, {"/Locked", &locked_}, {"/RBGroups", &radioGroups_}, {"/AS", &usage_}};
    for (const auto& [key, items] : lists)
        if (!items->empty())
            config.replaceKey(key, QPDFObjectHandle::newArray(*items));
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", QPDFObjectHandle::newArray(groups_));
    properties.replaceKey("/D", config);
    out.getRoot().replaceKey("/OCProperties", out.makeIndirectObject(properties));
}
