// The project's web pages, set at build time (CMake cache: STOWBOX_HOME_URL, STOWBOX_PRODUCT_URL), opened in the
// user's browser with openWebPage, and the help page installed with the programs.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>
#include <string>

class QWidget;

namespace sb::desktop {

inline QUrl homePageUrl() {
    return QUrl(QStringLiteral(STOWBOX_HOME_URL));
}
inline QUrl productPageUrl() {
    return QUrl(QStringLiteral(STOWBOX_PRODUCT_URL));
}

// Opens url with the desktop's default browser; a failure is ignored, as nothing can be done about it.
void openWebPage(const QUrl& url);

// Help Topics: opens the installed help page (a local file) in the browser; without one, says so in a message
// box over parent.
void openHelpPage(QWidget* parent, const std::optional<std::string>& page);

} // namespace sb::desktop
