#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>

class PortalShortcuts;

// Where a registration stands: through the desktop's portal it is known only
// when the portal has answered.
enum class HotKeyRegistration { NotRegistered, Pending, Registered };

// A system-wide hot key: under X11 a key grab on the root window; elsewhere
// (Wayland) the desktop's global-shortcuts portal, where it offers one. When
// another program holds the combination, the portal is refused or there is
// none, it is not registered and simply does nothing.
class GlobalHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Ctrl+Alt+End.
    explicit GlobalHotKey(QObject* parent = nullptr);
    ~GlobalHotKey() override;

    // Pending: the portal's answer comes later (RegistrationChanged).
    HotKeyRegistration Register();
    void Unregister();
    bool IsRegistered() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void Activated();
    void RegistrationChanged(HotKeyRegistration registration);
    // Outside X11 with no global-shortcuts portal on the session bus: said
    // once in the object's life, however often registration is tried.
    void NeedsX11Session();

private:
    HotKeyRegistration RegisterX11Grab();
    HotKeyRegistration RegisterThroughPortal();
    void OnPortalStateChanged();

    bool m_registered = false;
    unsigned m_keycode = 0;
    PortalShortcuts* m_portal = nullptr;
    bool m_bNeedsX11Said = false;
};
