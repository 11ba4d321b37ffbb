#pragma once

#include "platform/GlobalShortcut.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <optional>

struct xcb_connection_t;

// The shortcut as a passive key grab on the X11 root window, for every combination of NumLock and
// CapsLock, so the key works whatever the lock state. Only on a real X11 session: under XWayland a grab
// sees keys only while one of its own windows has focus.
class XcbGlobalShortcut : public GlobalShortcut, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Uses Qt's own connection to the X server (the xcb platform).
    explicit XcbGlobalShortcut(QObject* parent = nullptr);
    ~XcbGlobalShortcut() override;

    // True on a real X11 session with Qt running on xcb.
    static bool isAvailable();

    void setShortcut(const QKeySequence& sequence) override;
    void setSuspended(bool suspended) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X keysym of a Qt key without modifiers; nothing for keys without one.
    static std::optional<std::uint32_t> keysym(int qtKey);

private:
    void grab();
    void ungrab();
    std::optional<std::uint8_t> keycodeOf(std::uint32_t keysym) const;

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    QKeySequence m_sequence;
    bool m_suspended = false;
    bool m_grabbed = false;
    std::uint8_t m_keycode = 0;
    std::uint16_t m_modifiers = 0;
};
