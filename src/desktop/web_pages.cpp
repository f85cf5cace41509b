// Web pages in the user's browser (see web_pages.h).
#include "desktop/web_pages.h"

#include <QDesktopServices>

namespace sb::desktop {

void openWebPage(const QUrl& url) {
    if (url.isValid() && !url.isEmpty())
        QDesktopServices::openUrl(url);
}

} // namespace sb::desktop
