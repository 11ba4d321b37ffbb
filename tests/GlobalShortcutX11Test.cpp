#include "platform/desktop/GlobalShortcutLoader.h"
#include "platform/desktop/XcbGlobalShortcut.h"

#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs under the virtual X server with Qt on xcb; keys are typed by xdotool, as a user's keyboard
// would, so they reach the grab through the server.
class GlobalShortcutX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X server and Qt on xcb";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "needs xdotool";
    }

    static void type(const QString& keys) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}), 0);
    }
};

TEST_F(GlobalShortcutX11Test, TheGrabbedKeyPopsTheMenuUpWhateverTheLockState) {
    ASSERT_TRUE(XcbGlobalShortcut::isAvailable());
    auto binder = GlobalShortcutLoader::create();
    ASSERT_NE(dynamic_cast<XcbGlobalShortcut*>(binder.get()), nullptr);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit Trelling"));
    QObject::connect(binder.get(), &GlobalShortcut::activated, &menu,
                     [&menu] { menu.popup(QCursor::pos()); });

    binder->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Y")));
    EXPECT_EQ(binder->state(), GlobalShortcut::State::bound);
    QSignalSpy activated(binder.get(), &GlobalShortcut::activated);
    type(QStringLiteral("ctrl+alt+y"));
    ASSERT_TRUE(activated.wait(3000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 3000));
    menu.hide();

    // NumLock on.
    type(QStringLiteral("Num_Lock"));
    type(QStringLiteral("ctrl+alt+y"));
    const bool withNumLock = activated.wait(3000);
    type(QStringLiteral("Num_Lock"));
    EXPECT_TRUE(withNumLock);

    // Suspended (a new key is being recorded), the key is left to the others; then it is back.
    binder->setSuspended(true);
    type(QStringLiteral("ctrl+alt+y"));
    EXPECT_FALSE(activated.wait(500));
    binder->setSuspended(false);
    type(QStringLiteral("ctrl+alt+y"));
    EXPECT_TRUE(activated.wait(3000));

    // A shortcut removed lets the key go.
    binder->setShortcut({});
    EXPECT_EQ(binder->state(), GlobalShortcut::State::off);
    const int before = int(activated.count());
    type(QStringLiteral("ctrl+alt+y"));
    QTest::qWait(300);
    EXPECT_EQ(activated.count(), before);
}

TEST_F(GlobalShortcutX11Test, AKeyAnotherProgramHoldsIsReportedAsTaken) {
    // Another X client grabs Ctrl+Alt+U first.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(other), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    XcbGlobalShortcut binder;
    const auto sym = XcbGlobalShortcut::keysym(Qt::Key_U);
    ASSERT_TRUE(sym.has_value());
    // Find the keycode the way a client does: the first code carrying the keysym.
    const xcb_setup_t* setup = xcb_get_setup(other);
    auto* mapping = xcb_get_keyboard_mapping_reply(
        other,
        xcb_get_keyboard_mapping(other, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    ASSERT_NE(mapping, nullptr);
    xcb_keycode_t code = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int i = 0; code == 0 && i < xcb_get_keyboard_mapping_keysyms_length(mapping); ++i)
        if (syms[i] == *sym)
            code = xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
    std::free(mapping);
    ASSERT_NE(code, 0);
    auto* error =
        xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1,
                                                      code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);

    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+U")));
    EXPECT_EQ(binder.state(), GlobalShortcut::State::taken);
    // Another key is free.
    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+F11")));
    EXPECT_EQ(binder.state(), GlobalShortcut::State::bound);
    // Once the other program lets go, the key can be had.
    xcb_disconnect(other);
    QTest::qWait(100);
    binder.setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+U")));
    EXPECT_EQ(binder.state(), GlobalShortcut::State::bound);
}

} // namespace
