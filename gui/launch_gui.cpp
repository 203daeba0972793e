#include "launch_gui.h"

#include <QApplication>
#include <QLabel>

namespace folvane {

int launch_gui(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel placeholder("Folvane");
    placeholder.show();
    return app.exec();
}

} // namespace folvane
