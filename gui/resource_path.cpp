#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace folvane {

QString get_resource_path(const QString& relative_path) {
    return resource_path_from(QCoreApplication::applicationDirPath(), relative_path);
}

QString resource_path_from(const QString& program_dir, const QString& relative_path) {
    // Windows installs and unpacked packages keep the data beside the program, so that comes
    // first.
    const QDir dir(program_dir);
    const QString beside = QDir::cleanPath(dir.absoluteFilePath(relative_path));
    // Unix installs (and the build tree, which mirrors them) keep data under share/.
    const QString shared =
        QDir::cleanPath(dir.absoluteFilePath("../share/folvane/" + relative_path));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(shared))
        return shared;
    return beside;
}

} // namespace folvane
