// The entry point of the window module (Unix): the program finds it with dlsym.
#include "launch_gui.h"

extern "C" __attribute__((visibility("default"))) int folvane_window_main(int argc, char** argv,
                                                                          const char* file) {
    return folvane::launch_gui(argc, argv, file);
}
