// Where the program's data files (the window icon) live.
#pragma once

#include <QString>

namespace folvane {

// `relative_path` in the program's resource folder: the folder of the program itself, or the
// data folder of an installed tree ("../share/folvane" from the program) when the file is
// there and not beside the program. Needs a QCoreApplication.
QString get_resource_path(const QString& relative_path);

// The same lookup from a given program folder.
QString resource_path_from(const QString& program_dir, const QString& relative_path);

} // namespace folvane
