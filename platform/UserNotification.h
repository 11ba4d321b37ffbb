#pragma once

#include <QImage>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// One user notification as the application builds it and as the notification center hands it back
// (in the delivered list and on activation). A plain value: copies are independent.
class UserNotification {
public:
    // Given by the center on delivery when left empty; it is what the delivered list and removal
    // go by.
    QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    QString title() const { return m_title; }
    void setTitle(const QString& title) { m_title = title; }

    QString informativeText() const { return m_informativeText; }
    void setInformativeText(const QString& text) { m_informativeText = text; }

    QVariantMap userInfo() const { return m_userInfo; }
    void setUserInfo(const QVariantMap& userInfo) { m_userInfo = userInfo; }

    // Shown by default, like a platform notification; without a title there is no button to show.
    bool hasActionButton() const { return m_hasActionButton; }
    void setHasActionButton(bool has) { m_hasActionButton = has; }

    QString actionButtonTitle() const { return m_actionButtonTitle; }
    void setActionButtonTitle(const QString& title) { m_actionButtonTitle = title; }

    // The second button; a click on it arrives as the additional-action activation.
    QString otherButtonTitle() const { return m_otherButtonTitle; }
    void setOtherButtonTitle(const QString& title) { m_otherButtonTitle = title; }

    // Optional picture shown beside the text.
    QImage image() const { return m_image; }
    void setImage(const QImage& image) { m_image = image; }

    // Set on the copy handed out with an additional-action activation: the title of the chosen
    // action. Empty otherwise.
    QString additionalActivationAction() const { return m_additionalActivationAction; }
    void setAdditionalActivationAction(const QString& action) { m_additionalActivationAction = action; }

    // Set on the copy handed out with an activation when the desktop sent a focus token for it
    // (XDG_ACTIVATION_TOKEN on Wayland, startup id on X11), so a program started in response can
    // take the focus. Empty otherwise.
    QString activationToken() const { return m_activationToken; }
    void setActivationToken(const QString& token) { m_activationToken = token; }

private:
    QString m_identifier;
    QString m_title;
    QString m_informativeText;
    QVariantMap m_userInfo;
    bool m_hasActionButton = true;
    QString m_actionButtonTitle;
    QString m_otherButtonTitle;
    QImage m_image;
    QString m_additionalActivationAction;
    QString m_activationToken;
};

Q_DECLARE_METATYPE(UserNotification)
