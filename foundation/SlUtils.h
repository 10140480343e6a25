#pragma once
// Building the command lines that start the main backup program, and naming its exit
// codes. A command line starts with the program's path in double quotes; every builder
// result begins with a blank, so the pieces join without separators.

#include <cstdint>
#include <string>
#include <string_view>

namespace sl {

// " /name"
std::string MakeOption(std::string_view name);
// " /name:value", the option word in double quotes (inner quotes doubled) when it holds
// a blank or a quote, so the receiver's splitting gives the word back whole.
std::string MakeValueOption(std::string_view name, std::string_view value);
std::string MakeIntOption(std::string_view name, int64_t value);

// The text of a main-program exit code, followed by "!".
std::string GetTaskStatusText(int code);

} // namespace sl
