#include "shared/StatusIconEngine.h"

#include "shared/TrellingStyleKit.h"
#include "support/IconProbe.h"

#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace IconProbe;
using Kit = TrellingStyleKit;

TEST(StatusIconEngineTest, ImagesAreTwentyPointsAndDrawnAtTheRequestedPixels) {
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
