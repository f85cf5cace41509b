// The project's web pages, set at build time (CMake cache: STOWBOX_HOME_URL, STOWBOX_PRODUCT_URL,
// STOWBOX_HELP_URL), opened in the user's browser with openWebPage.
#pragma once

#include <QString>
#include <QUrl>

namespace sb::desktop {

inline QUrl homePageUrl() {
    return QUrl(QStringLiteral(STOWBOX_HOME_URL));
}
inline QUrl productPageUrl() {
    return QUrl(QStringLiteral(STOWBOX_PRODUCT_URL));
}
inline QUrl helpPageUrl() {
    return QUrl(QStringLiteral(STOWBOX_HELP_URL));
}

// Opens url with the desktop's default browser; a failure is ignored, as nothing can be done about it.
void openWebPage(const QUrl& url);

} // namespace sb::desktop
