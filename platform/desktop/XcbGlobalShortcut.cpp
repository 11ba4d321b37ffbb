/*
 * Binds a global shortcut on X11 by grabbing a key on the root window through Qt's own xcb
 * connection, and recognises its presses in a native event filter. setShortcut and setSuspended
 * drive grab and ungrab. grab turns the first chord of the sequence into a keysym, then into a
 * keycode from the server's keyboard mapping, grabs it under four lock variants and reports the
 * result through setState as off, unavailable, taken or bound. The filter checks a press's
 * keycode, relevant modifiers and window, then queues activated. m_grabbed records whether grabs
 * are outstanding, so calling ungrab again does nothing.
 */
#include "platform/desktop/XcbGlobalShortcut.h"

#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace {

// NumLock sits on Mod2 on every keyboard map X servers ship.
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
constexpr std::uint16_t kCapsLock = XCB_MOD_MASK_LOCK;
// The server matches modifier state exactly, so each shortcut is grabbed four times: with neither
// lock, NumLock, CapsLock or both. For example, Ctrl+K pressed with NumLock on arrives with state
// Control|Mod2, which only the second variant matches.
constexpr std::array<std::uint16_t, 4> kLockVariants{0, kNumLock, kCapsLock, kNumLock | kCapsLock};
// Presses are masked down to the modifiers modifiersOf can produce, so lock bits don't spoil the
// comparison in nativeEventFilter.
constexpr std::uint16_t kRelevant =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Alt becomes Mod1 and Meta becomes Mod4; any other Qt modifier, such as the keypad flag, is
// dropped.
std::uint16_t modifiersOf(Qt::KeyboardModifiers modifiers) {
    std::uint16_t mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Qt::AltModifier)
        mask |= XCB_MOD_MASK_1;
    if (modifiers & Qt::MetaModifier)
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

// Without a QGuiApplication, or off the xcb platform, m_connection stays null and grab later
// reports unavailable.
XcbGlobalShortcut::XcbGlobalShortcut(QObject* parent) : GlobalShortcut(parent) {
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        m_connection = x11->connection();
    if (m_connection) {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        // The grab goes on the root window of the first screen in the server's setup.
        m_root = xcb_setup_roots_iterator(setup).data->root;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

XcbGlobalShortcut::~XcbGlobalShortcut() {
    ungrab();
    if (m_connection && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XcbGlobalShortcut::isAvailable() {
    // XWayland also runs Qt on xcb; a Wayland session is told by its variables.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
        qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland"))
        return false;
    return QGuiApplication::platformName() == QStringLiteral("xcb");
}

// Letters are handled before the Latin-1 range so that they map to lowercase keysyms: Key_C (0x43)
// gives 0x43 - 0x41 + 'a' = 'c'. Function keys are contiguous, so Key_F3 gives 0xffbe + 2.
std::optional<std::uint32_t> XcbGlobalShortcut::keysym(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::uint32_t(key - Qt::Key_A + 'a');
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return std::uint32_t(0xffbe + (key - Qt::Key_F1));
    // Printable Latin-1 keys have the keysym of their character.
    if ((key >= 0x20 && key <= 0x7e) || (key >= 0xa0 && key <= 0xff))
        return std::uint32_t(key);
    switch (key) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    default:
        return std::nullopt;
    }
}

// Fetches the whole mapping from min_keycode to max_keycode and returns the lowest keycode with
// sym in any column. It returns nothing when the request fails or no key carries sym. xcb replies
// are malloc'd, hence free.
std::optional<std::uint8_t> XcbGlobalShortcut::keycodeOf(std::uint32_t sym) const {
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    const std::uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, first, std::uint8_t(count)), nullptr);
    if (!reply)
        return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int perCode = reply->keysyms_per_keycode;
    std::optional<std::uint8_t> found;
    for (int code = 0; code < count && !found; ++code)
        for (int column = 0; column < perCode && !found; ++column)
            if (syms[code * perCode + column] == sym)
                found = std::uint8_t(first + code);
    std::free(reply);
    return found;
}

// The old grab is released first, while m_keycode and m_modifiers still describe it.
void XcbGlobalShortcut::setShortcut(const QKeySequence& sequence) {
    ungrab();
    m_sequence = sequence;
    grab();
}

// Repeating the current value does nothing, so grabs are never doubled or released twice.
void XcbGlobalShortcut::setSuspended(bool suspended) {
    if (suspended == m_suspended)
        return;
    m_suspended = suspended;
    if (suspended)
        ungrab();
    else
        grab();
}

void XcbGlobalShortcut::grab() {
    if (m_sequence.isEmpty()) {
        setState(State::off, {});
        return;
    }
    // Only the first chord of a multi-chord sequence is grabbed.
    if (!m_connection) {
        setState(State::unavailable, m_sequence, QStringLiteral("no connection to the X server"));
        return;
    }
    // While suspended nothing is grabbed and the state is left as it was; setSuspended(false)
    // calls grab again.
    if (m_suspended)
        return;
    const QKeyCombination chord = m_sequence[0];
    const auto sym = keysym(chord.key());
    const auto code = sym ? keycodeOf(*sym) : std::nullopt;
    if (!code) {
        setState(State::unavailable, m_sequence, QStringLiteral("the keyboard has no such key"));
        return;
    }
    m_keycode = *code;
    m_modifiers = modifiersOf(chord.keyboardModifiers());
    // Checked requests, so each variant's error can be collected. All four are sent before any is
    // waited for.
    std::array<xcb_void_cookie_t, kLockVariants.size()> cookies{};
    for (std::size_t i = 0; i < kLockVariants.size(); ++i)
        cookies[i] = xcb_grab_key_checked(m_connection, 1, m_root, m_modifiers | kLockVariants[i], m_keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    bool taken = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            // BadAccess: another client grabbed this combination first.
            taken = true;
            std::free(error);
        }
    }
    // Set even when a variant failed, so that ungrab releases the variants that did succeed.
    m_grabbed = true;
    if (taken) {
        ungrab();
        setState(State::taken, m_sequence);
        return;
    }
    setState(State::bound, m_sequence);
}

void XcbGlobalShortcut::ungrab() {
    if (!m_grabbed || !m_connection)
        return;
    // Ungrabbing a combination another client holds leaves that grab alone.
    for (const std::uint16_t variant : kLockVariants)
        xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers | variant);
    xcb_flush(m_connection);
    m_grabbed = false;
}

// Called for every native event on Qt's connection; only key presses matching the current grab are
// taken.
bool XcbGlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (!m_grabbed || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Clearing the high bit also accepts presses delivered as sent events.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Only a press on the root window with exactly the grabbed modifiers counts. Returning true
    // keeps Qt from handling it further.
    if (press->detail != m_keycode || (press->state & kRelevant) != m_modifiers || press->event != m_root)
        return false;
    // Left for the event loop: the menu must not open from inside the platform's event dispatch.
    QTimer::singleShot(0, this, &GlobalShortcut::activated);
    return true;
}
