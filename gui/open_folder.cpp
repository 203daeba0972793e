#include "open_folder.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace folvane {

bool open_folder(const QString& folder) {
    // The shell may report success for a folder that no longer exists; check first.
    if (folder.isEmpty() || !QDir(folder).exists())
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QDir(folder).absolutePath()));
}

} // namespace folvane
