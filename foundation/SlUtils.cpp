#include "foundation/SlUtils.h"

#include "foundation/LangUtils.h"
#include "foundation/MainProgram.h"
#include "foundation/StringUtils.h"

namespace sl {

std::string MakeOption(std::string_view name) {
    return " /" + std::string(name);
}

std::string MakeValueOption(std::string_view name, std::string_view value) {
    const std::string word = "/" + std::string(name) + ":" + std::string(value);
    // A quote without a blank must be quoted too: left bare, the splitter would read it
    // as the start of a quoted part and drop it.
    return " " + MakeQuotedStr(word, " \t\"");
}

std::string MakeIntOption(std::string_view name, int64_t value) {
    return MakeValueOption(name, std::to_string(value));
}

std::string GetTaskStatusText(int code) {
    using namespace MainProgram;
    std::string text;
    switch (code) {
    case ecTaskNotFound:
        text = _("Task not found");
        break;
    case ecDestinationNotFound:
        text = _("Destination path not found");
        break;
    case ecSourceNotFound:
        text = _("Source directory not found");
        break;
    case ecBackupErrors:
        text = _("Errors during backup");
        break;
    case ecAborted:
        text = _("The backup was aborted by the user or due to an error");
        break;
    case ecInvalidTask:
        text = _("Invalid task configuration");
        break;
    default:
        text = _("Unexpected error");
        break;
    }
    return text + "!";
}

} // namespace sl
