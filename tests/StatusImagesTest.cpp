/*
 * Tests StatusImages, which maps a repository status to a ring colour and to an icon drawn for a
 * light or dark appearance, and decides that appearance from services. The first test renders
 * every icon and samples pixels at IconProbe's fixed points on the ring, the glyph and the
 * transparent background. The second changes the fake's stored user value and desktop appearance
 * to pin which one wins. A last test paints every status into one sheet that can be written to
 * disk.
 */
#include "shared/StatusImages.h"

#include "platform/Services.h"
#include "shared/TrellingStyleKit.h"
#include "support/IconProbe.h"
#include "support/app/FakeServices.h"

#include <QFont>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <vector>

using namespace IconProbe;
using Kit = TrellingStyleKit;

TEST(StatusImagesTest, RingAndGlyphColoursForEveryStatusAndAppearance) {
    // working shares ok's green and error shares toCommit's red; the other statuses have colours
    // of their own.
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
            // Each icon is rendered at 40 pixels before sampling.
            const QImage image = rendered(StatusImages::forStatus(status, dark), 40);
            for (QPointF p : {onRingLeft, onRingRight, onRingTop})
                EXPECT_TRUE(sameColor(at(image, p.x(), p.y()), ring)) << p.x() << "," << p.y();
            // The glyph is white for the dark appearance and black for the light one, whatever the
            // ring colour.
            const QColor glyph = dark ? QColor(Qt::white) : QColor(Qt::black);
            for (QPointF p : {onTrunk, onArm})
                EXPECT_TRUE(sameColor(at(image, p.x(), p.y()), glyph)) << p.x() << "," << p.y();
            // Inside the ring beside the trunk and outside the ring, nothing may be drawn at all.
            for (QPointF p : {insideRingBesideTrunk, outsideRing})
                EXPECT_EQ(at(image, p.x(), p.y()).alpha(), 0) << p.x() << "," << p.y();
        }
    }
    // Statuses that share a colour share the picture.
    for (bool dark : {false, true}) {
        // Statuses with one ring colour render to identical images, while different colours
        // differ.
        EXPECT_EQ(rendered(StatusImages::forStatus(RepositoryStatus::ok, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::working, dark), 24));
        EXPECT_EQ(rendered(StatusImages::forStatus(RepositoryStatus::toCommit, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::error, dark), 24));
        EXPECT_NE(rendered(StatusImages::forStatus(RepositoryStatus::ok, dark), 24),
                  rendered(StatusImages::forStatus(RepositoryStatus::toPush, dark), 24));
    }
}

TEST(StatusImagesTest, ForStatusFollowsTheAppearanceAndTheFlagOverridesIt) {
    FakeServices fake;
    const Services services = fake.services();
    // Reads the glyph colour at the trunk point of a 40-pixel rendering.
    const auto glyphOf = [](const QIcon& icon) {
        return at(rendered(icon, 40), onTrunk.x(), onTrunk.y());
    };

    // A stored user value of Dark makes isDark true and the services overload draws a white glyph.
    fake.defaults.set(StatusImages::interfaceStyleKey, QStringLiteral("Dark"));
    EXPECT_TRUE(StatusImages::isDark(services));
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, services)), Qt::white));
    // The flag, not the appearance, decides for forStatus(status, dark).
    EXPECT_TRUE(sameColor(glyphOf(StatusImages::forStatus(RepositoryStatus::toPush, false)), Qt::black));

    fake.defaults.set(StatusImages::interfaceStyleKey, QStringLiteral("Light"));
    // The desktop now says dark, but the stored Light still decides.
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
    // Example: seven statuses give a width of 170 + 7 × 112 = 954 pixels; four rows give a height
    // of 28 + 4 × 80 = 348.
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
        // Labels are white on panels with lightness under 128 and black otherwise, so both panels
        // stay readable.
        painter.setPen(rows[r].panel.lightness() < 128 ? Qt::white : Qt::black);
        painter.drawText(QRect(10, top, labelWidth - 10, rowHeight), Qt::AlignVCenter | Qt::TextWordWrap,
                         rows[r].label);
        for (size_t column = 0; column < allStatuses.size(); ++column) {
            const QIcon icon = StatusImages::forStatus(allStatuses[column], rows[r].dark);
            const int left = labelWidth + int(column) * cellWidth + 8;
            // Each cell holds a 20-pixel icon, 30 pixels below the row's top, and a 64-pixel one,
            // 8 pixels below it and 28 pixels to the right.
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
    // With the variable unset or empty, the sheet is only rendered and checked, not saved.
    const QString path = qEnvironmentVariable("TRELLING_WRITE_SHEET");
    if (!path.isEmpty()) {
        EXPECT_TRUE(sheet.save(path)) << path.toStdString();
    }
}
