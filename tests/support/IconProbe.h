#pragma once

#include "shared/RepositoryStatus.h"
#include "shared/TrellingStyleKit.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPointF>

#include <gtest/gtest.h>

#include <vector>

// Looking at drawn status icons: pictures drawn or rendered at a size, the pixel under a design point
// (the icon's 20-point design square, y upwards), colours compared with a tolerance, and design points
// that lie wholly inside one shape.
namespace IconProbe {

inline const std::vector<RepositoryStatus> allStatuses = {
    RepositoryStatus::ok,      RepositoryStatus::toPush,      RepositoryStatus::toCommit,
    RepositoryStatus::working, RepositoryStatus::unavailable, RepositoryStatus::notGit,
    RepositoryStatus::error,
};

inline QImage transparentImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

inline QImage drawn(int side, const QColor& symbol = Qt::black,
                    const QColor& circle = TrellingStyleKit::green(), const QColor& backing = QColor()) {
    QImage image = transparentImage(side);
    QPainter painter(&image);
    TrellingStyleKit::drawIcona(&painter, QRectF(0, 0, side, side),
                                TrellingStyleKit::ResizingBehavior::aspectFit, symbol, circle, backing);
    return image;
}

inline QImage rendered(const QIcon& icon, int side) {
    return icon.pixmap(QSize(side, side), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The pixel of a `side`-pixel image whose square holds the design point (x, y), y upwards.
inline QColor at(const QImage& image, double x, double y) {
    const double scale = image.width() / 20.0;
    return image.pixelColor(int(x * scale), int((20.0 - y) * scale));
}

inline ::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected, int tolerance = 2) {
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

} // namespace IconProbe
