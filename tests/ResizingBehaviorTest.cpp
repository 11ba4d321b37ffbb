#include "shared/ResizingBehavior.h"

#include <QRectF>

#include <gtest/gtest.h>

#include <vector>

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
