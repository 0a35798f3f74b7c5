// Where the engine finds the files a project names.
#pragma once

#include <string>

namespace tessivar::engine {

// A relative path is taken from the folder of the running executable, so the
// host finds its "data" folder whatever the current directory is. Absolute
// paths are returned as they are; an empty path stays empty.
std::wstring resolveAgainstExecutableFolder(const std::wstring& path);

}  // namespace tessivar::engine
