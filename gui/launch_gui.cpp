#include "launch_gui.h"

#include "folvane_app.h"

#include <QApplication>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>
#endif

namespace folvane {

#ifdef _WIN32
namespace {

// Wine, which runs Windows programs on Linux and macOS: there Qt's lookup of a fallback font
// for a character the chosen font lacks (the emoji of the titles, with no emoji font) crashes
// with the GDI and the DirectWrite engine alike, and works with Qt's FreeType engine.
bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace
#endif

void show_with_file(FolvaneApp& window, const QString& file) {
    window.show();
    if (file.isEmpty())
        return;
    QTimer::singleShot(0, &window, [&window, file] { window.set_comp_file(file); });
}

int launch_gui(int argc, char** argv, const std::string& file) {
#ifdef _WIN32
    // The program is per-monitor DPI aware (its manifest): Qt scales the window to each
    // monitor's setting, 125 % and 150 % included, instead of drawing it at 100 %.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Qt 5 draws Segoe UI Emoji in colour only through DirectWrite; its default GDI engine
    // draws the titles' and buttons' emoji in black and white. A platform the user names wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", running_under_wine() ? "windows:fontengine=freetype"
                                                        : "windows:fontengine=directwrite");
#endif
    QApplication app(argc, argv);
    FolvaneApp window;
    show_with_file(window, QString::fromStdString(file));
    return app.exec();
}

} // namespace folvane
