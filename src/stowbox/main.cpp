// stowbox: the main program's window.
#include "stowbox/stowbox_app.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    CStowboxApp app;
    if (!app.initInstance())
        return 0;
    return application.exec();
}
