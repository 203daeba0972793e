// The window face: the only place a Qt application is created.
#pragma once

#include <string>

class QString;

namespace folvane {

class FolvaneApp;

// Creates the Qt application from the process's arguments, shows the main window and runs
// the event loop; returns the loop's exit status. A non-empty `file` (UTF-8) is chosen in the
// Compress tab, as if it had been dropped there.
int launch_gui(int argc, char** argv, const std::string& file = {});

// Shows `window`; once the event loop runs, a non-empty `file` is chosen in its Compress tab,
// so that a refusal box stands over the shown window.
void show_with_file(FolvaneApp& window, const QString& file);

} // namespace folvane
