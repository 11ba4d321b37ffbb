#include "shared/TrellingStyleKit.h"
#include "shared/StatusImages.h"
#include "support/IconProbe.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace IconProbe;
using Kit = TrellingStyleKit;

TEST(TrellingStyleKitTest, ColorsAreTheKitsAndMadeOnceAcrossThreads) {
    struct Expected {
        const QColor& (*color)();
        float red, green, blue, alpha;
    };
    const std::vector<Expected> colors = {
        {&Kit::orange, 0.902f, 0.612f, 0.055f, 1.0f},
        {&Kit::red, 0.89f, 0.024f, 0.024f, 1.0f},
        {&Kit::green, 0.31f, 0.804f, 0.188f, 1.0f},
        {&Kit::statusUnavailble, 0.569f, 0.569f, 0.569f, 1.0f},
        {&Kit::statusNotGit, 0.826f, 0.828f, 0.828f, 0.813f},
    };
    // First touched from several threads at once: every thread sees the same object.
    std::vector<std::vector<const QColor*>> seen(8);
    std::vector<std::thread> threads;
    threads.reserve(seen.size());
    for (auto& addresses : seen)
        threads.emplace_back([&colors, &addresses] {
            for (const Expected& e : colors)
                addresses.push_back(&e.color());
        });
    for (auto& thread : threads)
        thread.join();
    for (size_t i = 0; i < colors.size(); ++i) {
        const QColor& color = colors[i].color();
        EXPECT_NEAR(color.redF(), colors[i].red, 1e-4) << i;
        EXPECT_NEAR(color.greenF(), colors[i].green, 1e-4) << i;
        EXPECT_NEAR(color.blueF(), colors[i].blue, 1e-4) << i;
        EXPECT_NEAR(color.alphaF(), colors[i].alpha, 1e-4) << i;
        for (const auto& addresses : seen)
            EXPECT_EQ(addresses[i], &color) << i;
    }
}

TEST(TrellingStyleKitTest, DrawingIntoTwiceTheFrameDoublesEveryCoordinate) {
    const QImage twice = drawn(40);
    // The same drawing at design size under a painter that doubles: pixel for pixel the same picture.
    QImage reference = transparentImage(40);
    {
        QPainter painter(&reference);
        painter.scale(2, 2);
        Kit::drawIcona(&painter);
    }
    EXPECT_EQ(twice, reference);

    // A pixel pair: the ring at design (3.25, 10.25) is device pixel (3, 9) at design size and (6, 19)
    // in the 40-pixel frame, where (3, 9) lies outside the ring.
    const QImage once = drawn(20);
    EXPECT_TRUE(sameColor(once.pixelColor(3, 9), Kit::green()));
    EXPECT_TRUE(sameColor(twice.pixelColor(6, 19), Kit::green()));
    EXPECT_EQ(twice.pixelColor(3, 9).alpha(), 0);
    // The trunk at design x 8.3 to 10.07 covers device columns 17 to 19 at twice the size.
    EXPECT_TRUE(sameColor(twice.pixelColor(17, 20), Qt::black));
    EXPECT_TRUE(sameColor(twice.pixelColor(19, 20), Qt::black));
    EXPECT_EQ(twice.pixelColor(21, 20).alpha(), 0);
}

TEST(TrellingStyleKitTest, NodeHolesAreTransparentAndBackedInImages) {
    const QImage plain = drawn(80);
    for (QPointF hole : {topHole, bottomHole, branchHole}) {
        SCOPED_TRACE(std::to_string(hole.x()) + "," + std::to_string(hole.y()));
        EXPECT_EQ(at(plain, hole.x(), hole.y()).alpha(), 0);
        // The node's own ring around the hole is glyph.
        EXPECT_TRUE(sameColor(at(plain, hole.x() - 1.6, hole.y()), Qt::black));
        EXPECT_TRUE(sameColor(at(plain, hole.x() + 1.6, hole.y()), Qt::black));
    }
    // In the finished image the backing shows through the holes, so a node reads as a ring on any panel.
    const QImage light = rendered(StatusImages::forStatus(RepositoryStatus::ok, false), 80);
    const QImage dark = rendered(StatusImages::forStatus(RepositoryStatus::ok, true), 80);
    for (QPointF hole : {topHole, bottomHole, branchHole}) {
        EXPECT_TRUE(sameColor(at(light, hole.x(), hole.y()), Kit::backingFor(Qt::black)));
        EXPECT_TRUE(sameColor(at(dark, hole.x(), hole.y()), Kit::backingFor(Qt::white)));
    }
}

TEST(TrellingStyleKitTest, BackingKeepsTheGlyphVisibleOnAPanelOfItsOwnColour) {
    EXPECT_GT(Kit::backingFor(Qt::black).lightness(), 200);
    EXPECT_LT(Kit::backingFor(Qt::white).lightness(), 50);
    // A 16-pixel tray icon on a dark panel with the light glyph, and the reverse: just outside the trunk
    // the backing, not the panel, shows.
    struct Case {
        bool darkGlyph;
        QColor panel;
    };
    for (const Case& c : {Case{true, QColor(0x30, 0x30, 0x30)}, Case{false, QColor(0xf0, 0xf0, 0xf0)}}) {
        QImage tray(16, 16, QImage::Format_ARGB32_Premultiplied);
        tray.fill(c.panel);
        QPainter painter(&tray);
        StatusImages::forStatus(RepositoryStatus::ok, !c.darkGlyph).paint(&painter, QRect(0, 0, 16, 16));
        painter.end();
        // Left of the trunk (design x 8.3 is device 6.64): column 6 is mostly backing.
        const QColor rim = tray.pixelColor(6, 8);
        if (c.darkGlyph)
            EXPECT_GT(rim.lightness(), c.panel.lightness() + 60);
        else
            EXPECT_LT(rim.lightness(), c.panel.lightness() - 60);
    }
}

// Drawing shares nothing between threads: pictures painted on several at once come out the same.
TEST(TrellingStyleKitTest, DrawsOnSeveralThreadsAtOnce) {
    const QImage expected = drawn(48, Qt::white, Kit::red(), Kit::backingFor(Qt::white));
    std::vector<QImage> results(4);
    std::vector<std::thread> threads;
    threads.reserve(results.size());
    for (QImage& result : results)
        threads.emplace_back([&result] {
            for (int i = 0; i < 20; ++i)
                result = drawn(48, Qt::white, Kit::red(), Kit::backingFor(Qt::white));
        });
    for (auto& thread : threads)
        thread.join();
    for (const QImage& result : results)
        EXPECT_EQ(result, expected);
}

TEST(TrellingStyleKitTest, IsDarkDecision) {
    struct Case {
        std::optional<QString> interfaceStyle;
        std::optional<bool> desktopPrefersDark;
        bool dark;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("Light"), std::nullopt, false},
        {QStringLiteral("Dark"), std::nullopt, true},
        {std::nullopt, std::nullopt, false},
        // Only exactly "Light" is light.
        {QStringLiteral("light"), std::nullopt, true},
        {QStringLiteral(""), std::nullopt, true},
        // Without a value of the user's the desktop decides.
        {std::nullopt, true, true},
        {std::nullopt, false, false},
        // The user's own value wins over the desktop's.
        {QStringLiteral("Light"), true, false},
        {QStringLiteral("Dark"), false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kit::isDark(c.interfaceStyle, c.desktopPrefersDark), c.dark)
            << (c.interfaceStyle ? c.interfaceStyle->toStdString() : "<absent>") << " / "
            << (c.desktopPrefersDark ? (*c.desktopPrefersDark ? "dark" : "light") : "<absent>");
}
