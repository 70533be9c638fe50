/*
 * Gathers each input's optional content into running lists as inputs arrive, then writes one
 * /OCProperties into the merged catalog. AddInput copies an input's /OCProperties into the output.
 * It appends the input's groups and the /ON, /OFF, /Locked, /RBGroups and /AS entries of its
 * default configuration, and adds an /Order entry headed by the file's title. WriteTo builds the
 * configuration from those lists, so it covers only inputs added before it is called.
 */
#include "LayerMerger.h"

#include "DestCopier.h"
#include "DictValue.h"

#include <set>

namespace {

// A value that is not an array counts as empty, so a missing or malformed key adds nothing.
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

void LayerMerger::AddInput(QPDF& out, QPDF& in, const std::string& titleUtf8)
{
    QPDFObjectHandle properties = ValueOf(in.getRoot(), "/OCProperties");
    // An input without a /OCGs array is skipped before anything is copied, so it is neither
    // counted nor given a heading in /Order.
    if (!properties.isDictionary() || !properties.getKey("/OCGs").isArray())
        return;
    // One copy: the groups its lists name are the groups the copied pages use.
    properties = CopyInto(out, in, properties);
    const std::vector<QPDFObjectHandle> groups = Items(properties.getKey("/OCGs"));
    // An empty /OCGs is skipped too: m_inputsWithLayers counts only inputs that gave groups, and
    // WriteTo writes nothing while it is zero.
    if (groups.empty())
        return;
    ++m_inputsWithLayers;
    m_groups.insert(m_groups.end(), groups.begin(), groups.end());

    QPDFObjectHandle config = properties.getKey("/D");
    if (!config.isDictionary())
        config = QPDFObjectHandle::newDictionary();
    // The merged configuration starts with every group on: an input whose
    // groups start off lists all but its /ON ones as off.
    if (config.getKey("/BaseState").isNameAndEquals("/OFF")) {
        // Only indirect groups are compared. Example: groups A, B, C with /BaseState /OFF and /ON
        // [B] put A and C on m_off, and B stays on under the merged /ON base state.
        std::set<QPDFObjGen> on;
        for (const QPDFObjectHandle& group : Items(config.getKey("/ON")))
            if (group.isIndirect())
                on.insert(group.getObjGen());
        for (const QPDFObjectHandle& group : groups)
            if (group.isIndirect() && !on.count(group.getObjGen()))
                m_off.push_back(group);
    } else {
        Append(m_off, config.getKey("/OFF"));
    }
    Append(m_on, config.getKey("/ON"));
    Append(m_locked, config.getKey("/Locked"));
    Append(m_radioGroups, config.getKey("/RBGroups"));
    Append(m_usage, config.getKey("/AS"));

    // The file's layers, in its own order, beneath a heading with its name.
    std::vector<QPDFObjectHandle> order{QPDFObjectHandle::newUnicodeString(titleUtf8)};
    QPDFObjectHandle own = config.getKey("/Order");
    // Without an /Order of its own, the heading is followed by the group list itself, as in
    // [(title) A B C].
    Append(order, own.isArray() ? own : QPDFObjectHandle::newArray(groups));
    m_order.push_back(QPDFObjectHandle::newArray(order));
}

void LayerMerger::WriteTo(QPDF& out)
{
    if (m_inputsWithLayers == 0)
        return;
    auto config = QPDFObjectHandle::newDictionary();
    config.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
    config.replaceKey("/Order", QPDFObjectHandle::newArray(m_order));
    const std::pair<const char*, const std::vector<QPDFObjectHandle>*> lists[] = {
        {"/ON", &m_on}, {"/OFF", &m_off}, {"/Locked", &m_locked}, {"/RBGroups", &m_radioGroups}, {"/AS", &m_usage}};
    for (const auto& [key, items] : lists)
        if (!items->empty())
            config.replaceKey(key, QPDFObjectHandle::newArray(*items));
    auto properties = QPDFObjectHandle::newDictionary();
    properties.replaceKey("/OCGs", QPDFObjectHandle::newArray(m_groups));
    properties.replaceKey("/D", config);
    out.getRoot().replaceKey("/OCProperties", out.makeIndirectObject(properties));
}
