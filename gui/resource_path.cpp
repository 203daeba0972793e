#include "resource_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace folvane {

QString get_resource_path(const QString& relative_path) {
    // A packaged program unpacks its data beside itself, so the program's folder comes first.
    const QDir program_dir(QCoreApplication::applicationDirPath());
    const QString beside = QDir::cleanPath(program_dir.absoluteFilePath(relative_path));
    // Unix installs (and the build tree, which mirrors them) keep data under share/.
    const QString shared =
        QDir::cleanPath(program_dir.absoluteFilePath("../share/folvane/" + relative_path));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(shared))
        return shared;
    return beside;
}

} // namespace folvane
