#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

// A system-wide hot key: a key grab on the X11 root window. On other display
// servers (or when another program holds the combination) it is not registered
// and simply does nothing.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Ctrl+Alt+End.
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    bool Register();
    void Unregister();
    bool IsRegistered() const { return m_registered; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void Activated();

private:
    bool m_registered = false;
    unsigned m_keycode = 0;
};
