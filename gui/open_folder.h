// Showing a folder in the desktop's file manager.
#pragma once

#include <QString>

namespace folvane {

// Asks the desktop shell to open `folder`. False when the folder is gone or nothing answered.
bool open_folder(const QString& folder);

} // namespace folvane
