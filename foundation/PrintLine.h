#pragma once
// Lines for a terminal or a log, written by one rule: control characters and bytes that
// are not UTF-8 go out as \xNN (EscapeControlChars), so that a name from a file, an
// archive, a device or a server can neither drive a terminal nor begin a line of its own.
// Every writer of the shared layers prints through these.

#include <cstdio>
#include <ostream>
#include <string_view>

namespace sl {

// The text, escaped, followed by a line end; flushed.
void PrintLine(std::FILE* stream, std::string_view text);
void PrintLine(std::ostream& stream, std::string_view text);

} // namespace sl
