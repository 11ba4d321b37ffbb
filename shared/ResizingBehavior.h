#pragma once

#include <QRectF>

#include <optional>

// How a drawing designed in one rectangle is fitted into another. Behaves like an enumeration with
// integer raw values (compare and switch on it directly) that also knows how to place the drawing.
class ResizingBehavior {
public:
    enum Value : int {
        aspectFit = 0,  // both axes by the smaller scale: all of it shows, centred
        aspectFill = 1, // both axes by the larger scale: the target is covered, overflow centred
        stretch = 2,    // each axis by its own scale
        center = 3,     // no scaling, centred
    };

    constexpr ResizingBehavior(Value value = aspectFit) : m_value(value) {}

    // Nothing for a raw value outside 0...3.
    static std::optional<ResizingBehavior> fromRaw(int raw);

    constexpr int rawValue() const { return m_value; }
    constexpr operator Value() const { return m_value; }

    // The rectangle in which a drawing designed in `rect` is to be placed inside `target`. `rect` comes
    // back unchanged when it already is the target or the target is the null rectangle.
    QRectF apply(const QRectF& rect, const QRectF& target) const;

private:
    Value m_value;
};
