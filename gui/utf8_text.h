// The engine's strings, which are UTF-8, as the window shows them.
#pragma once

#include <QString>

#include <string>

namespace folvane {

inline QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

} // namespace folvane
