/*
 * Saves each variable's value from before the test changed it, and on destruction restores it, or
 * unsets it if it was unset.
 */
#pragma once
#include <QByteArray>
#include <QMap>

#include <optional>

// Sets or clears environment variables for one test and puts them back after.
class ScopedEnvironment {
public:
    void Set(const char* name, const std::optional<QByteArray>& value)
    {
        // Only the first Set of a name records it, so later Sets still restore the value from
        // before the test.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it)
            it.value() ? qputenv(it.key().constData(), *it.value()) : qunsetenv(it.key().constData());
    }

private:
    // nullopt marks a variable that was unset and must be removed again.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};
