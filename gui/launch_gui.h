// The window face: the only place a Qt application is created.
#pragma once

namespace folvane {

// Creates the Qt application from the process's arguments, shows the main window and runs
// the event loop; returns the loop's exit status.
int launch_gui(int argc, char** argv);

} // namespace folvane
