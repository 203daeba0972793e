#include "launch_gui.h"

#include "folvane_app.h"

#include <QApplication>

namespace folvane {

int launch_gui(int argc, char** argv) {
    QApplication app(argc, argv);
    FolvaneApp window;
    window.show();
    return app.exec();
}

} // namespace folvane
