// Web pages in the user's browser (see web_pages.h).
#include "desktop/web_pages.h"

#include <QDesktopServices>
#include <QMessageBox>

namespace sb::desktop {

// An invalid or empty URL is skipped rather than handed to the desktop. The result of openUrl is
// dropped, so a failure to launch a browser shows nothing.
void openWebPage(const QUrl& url) {
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

void openHelpPage(QWidget* parent, const std::optional<std::string>& page) {
    if (page) {
        // The page is a local path. fromLocalFile turns it into a file URL, so the help opens in
        // the browser like any web page.
        openWebPage(QUrl::fromLocalFile(QString::fromStdString(*page)));
        return;
    }
    QMessageBox::information(parent, QStringLiteral("Information"),
                             QStringLiteral("The help is not installed. Its page belongs in share/stowbox/help beside "
                                            "the program's folder; `man stowbox` describes the program as well."));
}

} // namespace sb::desktop
