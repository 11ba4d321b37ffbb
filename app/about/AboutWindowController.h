#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QLabel;

class QStackedLayout;
class QWidget;
class Workspace;

// The About window: name, version, copyright line and credits, a button to the website and one to the
// acknowledgments. What the caller leaves unset is filled from the build when the window loads.
class AboutWindowController : public QObject {
    Q_OBJECT
public:
    explicit AboutWindowController(Workspace& workspace, QObject* parent = nullptr);
    ~AboutWindowController() override;

    std::optional<QString> appName() const { return m_appName; }
    void setAppName(std::optional<QString> name) { m_appName = std::move(name); }
    std::optional<QString> appVersion() const { return m_appVersion; }
    void setAppVersion(std::optional<QString> version) { m_appVersion = std::move(version); }
    std::optional<QString> appCopyright() const { return m_appCopyright; }
    void setAppCopyright(std::optional<QString> copyright) { m_appCopyright = std::move(copyright); }
    // Rich text (HTML).
    std::optional<QString> appCredits() const { return m_appCredits; }
    void setAppCredits(std::optional<QString> credits) { m_appCredits = std::move(credits); }
    std::optional<QUrl> appWebsiteURL() const { return m_appWebsiteURL; }
    void setAppWebsiteURL(std::optional<QUrl> url) { m_appWebsiteURL = std::move(url); }
    bool useTextViewForAcknowledgments() const { return m_useTextViewForAcknowledgments; }
    void setUseTextViewForAcknowledgments(bool use) { m_useTextViewForAcknowledgments = use; }

    std::optional<QString> acknowledgmentsPath() const { return m_acknowledgmentsPath; }
    // Loads the file into acknowledgmentsString(); a path that is absent or cannot be read leaves no
    // acknowledgments, and the window no button for them.
    void setAcknowledgmentsPath(std::optional<QString> path);
    QString acknowledgmentsString() const { return m_acknowledgmentsString; }

    // The installed acknowledgments: beside the program (../share/trelling/), then in the XDG data
    // directories.
    static std::optional<QString> locateAcknowledgments(const QString& programDirectory);

    // The window, loaded on first use.
    QWidget* window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    // Shows the window in front with the info page.
    void showWindow();
    void visitWebsite();
    void showAcknowledgments();
    // Puts a page into the placeholder; the page already shown stays as it is.
    void showView(QWidget* view);

    QWidget* placeHolderView() const { return m_placeHolderView; }
    QWidget* infoView() const { return m_infoView; }
    QWidget* acknowledgmentsView() const { return m_acknowledgmentsView; }
    QLabel* creditsTextView() const { return m_creditsTextView; }
    QLabel* acknowledgmentsTextView() const { return m_acknowledgmentsTextView; }
    QPushButton* visitWebsiteButton() const { return m_visitWebsiteButton; }
    QPushButton* acknowledgmentsButton() const { return m_acknowledgmentsButton; }
    QWidget* activeView() const { return m_activeView; }

private:
    void loadWindow();
    void windowDidLoad();
    void removeAcknowledgmentsButton();

    Workspace& m_workspace;
    std::optional<QString> m_appName;
    std::optional<QString> m_appVersion;
    std::optional<QString> m_appCopyright;
    std::optional<QString> m_appCredits;
    std::optional<QUrl> m_appWebsiteURL;
    std::optional<QString> m_acknowledgmentsPath;
    bool m_useTextViewForAcknowledgments = false;
    QString m_acknowledgmentsString;

    std::unique_ptr<QWidget> m_window;
    QWidget* m_placeHolderView = nullptr;
    QStackedLayout* m_pages = nullptr;
    QWidget* m_infoView = nullptr;
    QWidget* m_acknowledgmentsView = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_copyrightLabel = nullptr;
    QLabel* m_creditsTextView = nullptr;
    QLabel* m_acknowledgmentsTextView = nullptr;
    QPointer<QPushButton> m_visitWebsiteButton;
    QPointer<QPushButton> m_acknowledgmentsButton;
    QWidget* m_activeView = nullptr;
};
