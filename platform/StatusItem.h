#pragma once

#include <QIcon>
#include <QString>

class QMenu;

// The application's one item in the desktop's status area: an image, a short title (a count) and a
// menu. Main thread only.
class StatusItem {
public:
    virtual ~StatusItem() = default;

    virtual void setImage(const QIcon& image) = 0;
    virtual QIcon image() const = 0;
    // Trays show no text: the title is drawn onto the image as a badge and given as the tooltip.
    virtual void setTitle(const QString& title) = 0;
    virtual QString title() const = 0;
    // The item's menu; the same object for the item's whole life.
    virtual QMenu* menu() const = 0;
    // Pops the menu up at the pointer.
    virtual void popUpMenu() = 0;
};
