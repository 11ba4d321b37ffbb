#include "shared/TrellingStyleKit.h"
#include "shared/ResizingBehavior.h"
#include "shared/StatusImages.h"
#include "support/FakeServices.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Kit = TrellingStyleKit;

const std::vector<RepositoryStatus> allStatuses = {
    RepositoryStatus::ok,      RepositoryStatus::toPush,      RepositoryStatus::toCommit,
    RepositoryStatus::working, RepositoryStatus::unavailable, RepositoryStatus::notGit,
    RepositoryStatus::error,
};

QImage transparentImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage drawn(int side, const QColor& symbol = Qt::black, const QColor& circle = Kit::green(),
             const QColor& backing = QColor()) {
    QImage image = transparentImage(side);
    QPainter painter(&image);
    Kit::drawIcona(&painter, QRectF(0, 0, side, side), Kit::ResizingBehavior::aspectFit, symbol, circle,
                   backing);
    return image;
}

QImage rendered(const QIcon& icon, int side) {
    return icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The pixel of a `side`-pixel image whose square holds the design point (x, y), y upwards.
QColor at(const QImage& image, double x, double y) {
    const double scale = image.width() / 20.0;
    return image.pixelColor(int(x * scale), int((20.0 - y) * scale));
}

::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected, int tolerance = 2) {
    const auto near = [&](int a, int b) {
        return std::abs(a - b) <= tolerance;
    };
    if (near(actual.red(), expected.red()) && near(actual.green(), expected.green()) &&
        near(actual.blue(), expected.blue()) && near(actual.alpha(), expected.alpha()))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString()
                                         << ", expected " << expected.name(QColor::HexArgb).toStdString();
}

// Design points whose pixel, at 40 pixels and more, lies wholly inside one shape.
constexpr QPointF onRingLeft(3.25, 9.75);
constexpr QPointF onRingRight(16.25, 6.25);
constexpr QPointF onRingTop(12.75, 16.25);
constexpr QPointF onTrunk(9.18, 10.0);
constexpr QPointF onArm(13.25, 10.25);
constexpr QPointF topHole(9.18, 16.89);
constexpr QPointF bottomHole(9.18, 3.11);
constexpr QPointF branchHole(15.82, 14.24);
constexpr QPointF insideRingBesideTrunk(6.0, 10.0);
constexpr QPointF outsideRing(1.0, 1.0);

} // namespace

TEST(ResizingBehaviorTest, RawValuesInDeclaredOrder) {
    EXPECT_EQ(ResizingBehavior(ResizingBehavior::aspectFit).rawValue(), 0);
    EXPECT_EQ(ResizingBehavior(ResizingBehavior::center).rawValue(), 3);
    for (int raw = 0; raw <= 3; ++raw) {
        const auto behavior = ResizingBehavior::fromRaw(raw);
        ASSERT_TRUE(behavior.has_value()) << raw;
        EXPECT_EQ(behavior->rawValue(), raw);
    }
    for (int raw : {-1, 4, 100})
        EXPECT_FALSE(ResizingBehavior::fromRaw(raw).has_value()) << raw;
}

TEST(ResizingBehaviorTest, ApplyPlacesTheDesignRectangle) {
    const QRectF design(0, 0, 20, 20);
    struct Case {
        ResizingBehavior behavior;
        QRectF target;
        QRectF expected;
    };
    const std::vector<Case> cases = {
        {ResizingBehavior::aspectFit, QRectF(0, 0, 40, 20), QRectF(10, 0, 20, 20)},
        {ResizingBehavior::aspectFill, QRectF(0, 0, 40, 20), QRectF(0, -10, 40, 40)},
        {ResizingBehavior::stretch, QRectF(0, 0, 40, 20), QRectF(0, 0, 40, 20)},
        {ResizingBehavior::center, QRectF(0, 0, 40, 20), QRectF(10, 0, 20, 20)},
        // The target is not at the origin.
        {ResizingBehavior::aspectFit, QRectF(5, 7, 10, 30), QRectF(5, 17, 10, 10)},
        {ResizingBehavior::center, QRectF(100, 100, 10, 10), QRectF(95, 95, 20, 20)},
        // Equal to the design rectangle, or the null rectangle: the design rectangle itself.
        {ResizingBehavior::aspectFill, design, design},
        {ResizingBehavior::stretch, QRectF(0, 0, 0, 0), design},
        {ResizingBehavior::center, QRectF(), design},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.behavior.apply(design, c.target), c.expected)
            << "behavior " << c.behavior.rawValue() << " target " << c.target.x() << "," << c.target.y()
            << " " << c.target.width() << "x" << c.target.height();

    // Not the null rectangle: a target of no size elsewhere shrinks the drawing to a point there.
    EXPECT_EQ(ResizingBehavior(ResizingBehavior::aspectFit).apply(design, QRectF(4, 6, 0, 0)),
              QRectF(4, 6, 0, 0));
    // A design rectangle with negative extents is standardised first.
    EXPECT_EQ(
        ResizingBehavior(ResizingBehavior::stretch).apply(QRectF(20, 20, -20, -20), QRectF(0, 0, 40, 20)),
        QRectF(0, 0, 40, 20));
}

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

TEST(TrellingStyleKitTest, RingAndGlyphColoursForEveryStatusAndAppearance) {
    const std::vector<std::pair<RepositoryStatus, QColor>> ringColors = {
        {RepositoryStatus::ok, Kit::green()},
        {RepositoryStatus::toPush, Kit::orange()},
        {RepositoryStatus::toCommit, Kit::red()},
        {RepositoryStatus::working, Kit::green()},
        {RepositoryStatus::unavailable, Kit::statusUnavailble()},
        {RepositoryStatus::notGit, Kit::statusNotGit()},
        {RepositoryStatus::error, Kit::red()},
    };
    for (const auto& [status, ring] : ringColors) {
        EXPECT_EQ(StatusImages::ringColor(status), ring) << toString(status).toStdString();
        for (bool dark : {false, true}) {
            SCOPED_TRACE(toString(status).toStdString() + (dark ? " dark" : " light"));
            const QImage image = rendered(StatusImages::forStatus(status, dark), 40);
            for (QPointF p : {onRingLeft, onRingRight, onRingTop})
                EXPECT_TRUE(sameColor(at(image, p.x(), p.y()), ring)) << p.x() << "," << p.y();
            const QColor glyph = dark ? QColor(Qt::white) : QColor(Qt::black);
            for (QPointF p : {onTrunk, onArm})
                EXPECT_TRUE(sameColor(at(image, p.x(), p.y()), glyph)) << p.x() << "," << p.y();
            for (QPointF p : {insideRingBesideTrunk, outsideRing})
                EXPECT_EQ(at(image, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
        }
    }
    // Statuses that share a colour share the picture.
    for (bool dark : {false, true}) {
        EXPECT_EQ(rendered(StatusImages::forStatus(RepositoryStatus::ok, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::working, dark), 24));
        EXPECT_EQ(rendered(StatusImages::forStatus(RepositoryStatus::toCommit, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::error, dark), 24));
        EXPECT_NE(rendered(StatusImages::forStatus(RepositoryStatus::ok, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::toPush, dark), 24));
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

TEST(TrellingStyleKitTest, ImagesAreTwentyPointsAndDrawnAtTheRequestedPixels) {
    const QIcon icon = Kit::imageOfIcona();
    EXPECT_EQ(icon.actualSize(QSize(20, 20)), QSize(20, 20));
    const QPixmap design = icon.pixmap(QSize(20, 20), 1.0);
    EXPECT_EQ(design.size(), QSize(20, 20));
    EXPECT_EQ(design.devicePixelRatio(), 1.0);
    // The default colours: black glyph, green ring.
    EXPECT_EQ(design.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawn(20, Qt::black, Kit::green(), Kit::backingFor(Qt::black)));

    // At a pixel ratio of 2 the vectors are drawn at 32 pixels, not a 16-pixel picture scaled up.
    const QPixmap sharp = icon.pixmap(QSize(16, 16), 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(sharp.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              drawn(32, Qt::black, Kit::green(), Kit::backingFor(Qt::black)));

    // A tray is offered every common size.
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 22, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;

    // Painting with no painter does nothing rather than crash.
    Kit::drawIcona(nullptr);
}

// Drawing shares nothing between threads: pictures painted on several at once come out the same.
TEST(TrellingStyleKitTest, DrawsOnSeveralThreadsAtOnce) {
    const QImage expected = drawn(48, Qt::white, Kit::red(), Kit::backingFor(Qt::white));
    std::vector<QImage> results(4);
    std::vector<std::thread> threads;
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

TEST(StatusImagesTest, ForStatusFollowsTheAppearanceAndTheFlagOverridesIt) {
    FakeServices fake;
    const Services services = fake.services();
    const auto glyphOf = [](const QIcon& icon) {
        return at(rendered(icon, 40), onTrunk.x(), onTrunk.y());
    };

    fake.defaults.set(StatusImages::interfaceStyleKey, QStringLiteral("Dark"));
    EXPECT_TRUE(StatusImages::isDark(services));
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, services)), Qt::white));
    // The flag, not the appearance, decides for forStatus(status, dark).
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, false)), Qt::black));

    fake.defaults.set(StatusImages::interfaceStyleKey, QStringLiteral("Light"));
    fake.appearance.set(true); // the user's value still wins
    EXPECT_FALSE(StatusImages::isDark(services));
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, services)), Qt::black));
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, true)), Qt::white));

    // Without a value of the user's the desktop decides; when it has not said, light.
    fake.defaults.remove(StatusImages::interfaceStyleKey);
    EXPECT_TRUE(StatusImages::isDark(services));
    fake.appearance.set(std::nullopt);
    EXPECT_FALSE(StatusImages::isDark(services));
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, services)), Qt::black));

    // A program without defaults or a desktop appearance draws light.
    EXPECT_FALSE(StatusImages::isDark(Services{}));
}

namespace {

// Every status, as drawn for each appearance on a panel of each lightness, at 20 and at 64 pixels.
QImage statusSheet() {
    const QColor lightPanel(0xf0, 0xf0, 0xf0);
    const QColor darkPanel(0x30, 0x30, 0x30);
    struct Row {
        QString label;
        bool dark;
        QColor panel;
    };
    const std::vector<Row> rows = {
        {QStringLiteral("light"), false, lightPanel},
        {QStringLiteral("dark"), true, darkPanel},
        {QStringLiteral("light on a dark panel"), false, darkPanel},
        {QStringLiteral("dark on a light panel"), true, lightPanel},
    };
    const int labelWidth = 170, cellWidth = 112, header = 28, rowHeight = 80;
    QImage sheet(labelWidth + cellWidth * int(allStatuses.size()), header + rowHeight * int(rows.size()),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    for (size_t column = 0; column < allStatuses.size(); ++column)
        painter.drawText(QRect(labelWidth + int(column) * cellWidth, 0, cellWidth, header), Qt::AlignCenter,
                         toString(allStatuses[column]));
    for (size_t r = 0; r < rows.size(); ++r) {
        const int top = header + int(r) * rowHeight;
        painter.fillRect(QRect(0, top, sheet.width(), rowHeight), rows[r].panel);
        painter.setPen(rows[r].panel.lightness() < 128 ? Qt::white : Qt::black);
        painter.drawText(QRect(10, top, labelWidth - 10, rowHeight), Qt::AlignVCenter | Qt::TextWordWrap,
                         rows[r].label);
        for (size_t column = 0; column < allStatuses.size(); ++column) {
            const QIcon icon = StatusImages::forStatus(allStatuses[column], rows[r].dark);
            const int left = labelWidth + int(column) * cellWidth + 8;
            icon.paint(&painter, QRect(left, top + (rowHeight - 20) / 2, 20, 20));
            icon.paint(&painter, QRect(left + 28, top + (rowHeight - 64) / 2, 64, 64));
        }
    }
    return sheet;
}

} // namespace

// The picture in the README: TRELLING_WRITE_SHEET=docs/status-icons.png writes it.
TEST(StatusSheetTest, RendersEveryStatusAndWritesTheSheetWhenAsked) {
    const QImage sheet = statusSheet();
    ASSERT_FALSE(sheet.isNull());
    const QString path = qEnvironmentVariable("TRELLING_WRITE_SHEET");
    if (!path.isEmpty()) {
        EXPECT_TRUE(sheet.save(path)) << path.toStdString();
    }
}
