// The process's command-line arguments as UTF-8 texts for the application.
#pragma once

#include <string>
#include <vector>

namespace tessivar::host {

// UTF-16 to UTF-8; none, an empty text or text that is not valid UTF-16 (an
// unpaired surrogate) gives an empty text.
std::string WideToUtf8(const wchar_t* text);

// Every argument after the program's name, in order; one that cannot be
// converted keeps its place as an empty text.
std::vector<std::string> CollectCommandLineArguments();

}  // namespace tessivar::host
