/*
 * Both overloads escape the text before adding the line end; the FILE one hands over the finished
 * line in one write.
 */
#include "foundation/PrintLine.h"

#include "platform/StringUtils.h"

#include <string>

namespace sl {

void PrintLine(std::FILE* stream, std::string_view text) {
    const std::string line = EscapeControlChars(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

void PrintLine(std::ostream& stream, std::string_view text) {
    stream << EscapeControlChars(text) << '\n' << std::flush;
}

} // namespace sl
