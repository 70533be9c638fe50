/*
 * Registers one system-wide key combination and turns its presses into the Activated signal.
 * Register chooses a path by whether Qt runs on an X11 connection. On X11 it looks up the keycode
 * for kKeysymEnd, grabs it on the root window under Control and Mod1 with every combination of the
 * lock masks, and installs itself as a native event filter that matches key presses. Otherwise it
 * creates one PortalShortcuts, asks it to bind, and relays later answers through
 * RegistrationChanged. Unregister undoes either path and runs from the destructor.
 */
#include "app/ui/GlobalHotKey.h"

#include "platform/ui/PortalShortcuts.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
constexpr xcb_keysym_t kKeysymEnd = 0xff57;
// The combination also fires while NumLock or CapsLock is on.
constexpr uint16_t kExtraModifiers[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};
constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Null when there is no QGuiApplication or Qt is not on the X11 platform; Register takes null as
// the sign to use the portal.
xcb_connection_t* Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t RootWindow(xcb_connection_t* c)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // Root of the first screen the server lists, or 0 when it lists none.
    return it.rem ? it.data->root : 0;
}

// Fetches the mapping for the whole keycode range and returns the first keycode that holds keysym
// at any level, or 0 when the reply fails or nothing matches. The table has count rows of
// keysyms_per_keycode entries, so with min_keycode 8 and 4 per code, entry 4*2+1 belongs to
// keycode 10.
xcb_keycode_t KeycodeOf(xcb_connection_t* c, xcb_keysym_t keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    auto cookie = xcb_get_keyboard_mapping(c, static_cast<xcb_keycode_t>(first), static_cast<uint8_t>(count));
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(c, cookie, nullptr);
    if (!reply)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i)
        for (int j = 0; j < perCode; ++j)
            if (syms[i * perCode + j] == keysym) {
                found = static_cast<xcb_keycode_t>(first + i);
                break;
            }
    // xcb hands out replies with malloc, and the caller frees them.
    free(reply);
    return found;
}

PortalShortcuts::Shortcut ShowHideShortcut()
{
    return {QStringLiteral("show-hide"), QStringLiteral("显示/隐藏主窗口"), QStringLiteral("CTRL+ALT+End")};
}
} // namespace

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey()
{
    Unregister();
}

HotKeyRegistration GlobalHotKey::Register()
{
    return Connection() ? RegisterX11Grab() : RegisterThroughPortal();
}

bool GlobalHotKey::IsRegistered() const
{
    // The portal counts only once it reports Bound; Pending is not yet registered.
    return m_registered || (m_portal && m_portal->CurrentState() == PortalShortcuts::State::Bound);
}

HotKeyRegistration GlobalHotKey::RegisterX11Grab()
{
    xcb_connection_t* c = Connection();
    // A second call while the grab is held returns at once, so the filter is never installed
    // twice.
    if (m_registered)
        return HotKeyRegistration::Registered;
    m_keycode = KeycodeOf(c, kKeysymEnd);
    if (!m_keycode)
        return HotKeyRegistration::NotRegistered;
    const xcb_window_t root = RootWindow(c);
    bool ok = true;
    // Each of the four modifier sets is a separate grab. The checked request waits for the server,
    // so a refusal shows up here.
    for (uint16_t extra : kExtraModifiers) {
        auto cookie = xcb_grab_key_checked(c, 1, root, kModifiers | extra, static_cast<xcb_keycode_t>(m_keycode),
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            ok = false; // another program holds it (BadAccess)
            free(error);
        }
    }
    // All or nothing: after a partial failure every grab is released, so the combination never
    // works only in some lock states. The flush sends the ungrabs because nothing waits for a
    // reply.
    if (!ok) {
        for (uint16_t extra : kExtraModifiers)
            xcb_ungrab_key(c, static_cast<xcb_keycode_t>(m_keycode), root, kModifiers | extra);
        xcb_flush(c);
        return HotKeyRegistration::NotRegistered;
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_registered = true;
    return HotKeyRegistration::Registered;
}

HotKeyRegistration GlobalHotKey::RegisterThroughPortal()
{
    if (!m_portal) {
        // Created on the first call and kept; later calls only bind again.
        m_portal = new PortalShortcuts(ShowHideShortcut(), this);
        connect(m_portal, &PortalShortcuts::Activated, this, &GlobalHotKey::Activated);
        connect(m_portal, &PortalShortcuts::StateChanged, this, &GlobalHotKey::OnPortalStateChanged);
    }
    m_portal->Bind();
    switch (m_portal->CurrentState()) {
    case PortalShortcuts::State::Bound:
        return HotKeyRegistration::Registered;
    case PortalShortcuts::State::Pending:
        return HotKeyRegistration::Pending;
    default:
        return HotKeyRegistration::NotRegistered;
    }
}

void GlobalHotKey::OnPortalStateChanged()
{
    const PortalShortcuts::State state = m_portal->CurrentState();
    // NeedsX11Session fires at most once per object, even when NoPortal comes back after each
    // attempt.
    if (state == PortalShortcuts::State::NoPortal && !m_bNeedsX11Said) {
        m_bNeedsX11Said = true;
        emit NeedsX11Session();
    }
    // Pending emits nothing, because the portal's answer is still to come.
    if (state == PortalShortcuts::State::Bound)
        emit RegistrationChanged(HotKeyRegistration::Registered);
    else if (state != PortalShortcuts::State::Pending)
        emit RegistrationChanged(HotKeyRegistration::NotRegistered);
}

void GlobalHotKey::Unregister()
{
    // The portal is closed even when no X11 grab is held; the early return below covers only the
    // grab.
    if (m_portal)
        m_portal->Close();
    if (!m_registered)
        return;
    m_registered = false;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    // Ungrabs the same four modifier sets that were grabbed.
    if (xcb_connection_t* c = Connection()) {
        const xcb_window_t root = RootWindow(c);
        for (uint16_t extra : kExtraModifiers)
            xcb_ungrab_key(c, static_cast<xcb_keycode_t>(m_keycode), root, kModifiers | extra);
        xcb_flush(c);
    }
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // The filter sees every native event, but only xcb events are examined.
    if (eventType != "xcb_generic_event_t")
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The high bit marks events that came from a SendEvent request, so it is stripped before the
    // type is compared.
    if ((event->response_type & ~0x80) != XCB_KEY_PRESS)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    // The lock bits are masked out, so Control|Mod1|Mod2 still equals kModifiers, while any other
    // extra modifier, such as Shift, fails the match. Returning true consumes the press.
    const uint16_t state = key->state & ~(XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK);
    if (key->detail != m_keycode || state != kModifiers)
        return false;
    emit Activated();
    return true;
}
