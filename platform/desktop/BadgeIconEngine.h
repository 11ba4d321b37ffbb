#pragma once

#include <QIconEngine>
#include <QString>

// An icon drawn at whatever size is asked: a base icon with a short text in a round badge at its
// lower right, so a tray that shows no titles still shows the count.
class BadgeIconEngine : public QIconEngine {
public:
    BadgeIconEngine(QIcon base, QString badge);

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override;
    QString key() const override;

    static QIcon icon(const QIcon& base, const QString& badge);

private:
    QIcon m_base;
    QString m_badge;
};
