/*
 * Stores the icon and title it is given, counts setImage calls and pop-up requests, and owns a
 * real QMenu that the code under test fills and tests inspect.
 */
#pragma once

#include "platform/StatusItem.h"

#include <QMenu>

#include <memory>

// A status item that keeps what it was given, with a real (offscreen) menu.
class RecordingStatusItem : public StatusItem {
public:
    void setImage(const QIcon& image) override {
        m_image = image;
        // Every call counts, even one that sets the same icon again.
        ++m_imageChanges;
    }
    QIcon image() const override { return m_image; }
    void setTitle(const QString& title) override { m_title = title; }
    QString title() const override { return m_title; }
    QMenu* menu() const override { return m_menu.get(); }
    // Nothing is shown; the request is only counted.
    void popUpMenu() override { ++m_popups; }

    int imageChanges() const { return m_imageChanges; }
    int popups() const { return m_popups; }

private:
    // Created with the item and destroyed with it, so the pointer from menu() is only usable while
    // the item lives.
    std::unique_ptr<QMenu> m_menu = std::make_unique<QMenu>();
    QIcon m_image;
    QString m_title;
    int m_imageChanges = 0;
    int m_popups = 0;
};
