/*
 * Keeps scheduled tasks as XML documents in a folder tree on disk and answers when they run next
 * and whether they are running. TTaskDocument wraps the parsed tree and keeps children in schema
 * order; TriggerSchedule turns its triggers into schedules. TTaskStore maps a task name to a
 * document, a state file and a run lock that share one encoded file name. Store changes take the
 * folder's lock first, then look the name up, and contents are replaced by renaming a finished
 * temporary file, so Load and State can read without the lock. Failures are thrown as
 * ETaskServiceError with a task code.
 */
#include "platform/TaskService.h"

#include "platform/FileTrust.h"
#include "platform/Mounts.h"
#include "platform/StringUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sl {

namespace {

constexpr const char* TaskNamespace = "http://schemas.microsoft.com/windows/2004/02/mit/task";
// The three endings share one encoded name, but the document alone makes a task exist: listing
// looks at nothing else, so a leftover state or lock file does not bring a task back.
constexpr std::string_view DocumentExt = ".xml";
constexpr std::string_view StateExt = ".state";
constexpr std::string_view RunLockExt = ".run";

// Where a child goes among its siblings: the schema's order for the parents whose
// children form a sequence (and the order the service writes for the others).
const std::vector<std::string_view>* ChildOrder(std::string_view parent) {
    // Built on the first call and shared from then on, so the returned pointers stay valid for the
    // life of the process.
    static const std::map<std::string_view, std::vector<std::string_view>> orders = {
        {"Task", {"RegistrationInfo", "Triggers", "Principals", "Settings", "Data", "Actions"}},
        {"RegistrationInfo",
         {"URI", "SecurityDescriptor", "Source", "Date", "Author", "Version", "Description",
          "Documentation"}},
        {"Principal",
         {"UserId", "LogonType", "GroupId", "DisplayName", "RunLevel", "ProcessTokenSidType",
          "RequiredPrivileges"}},
        {"Settings",
         {"AllowStartOnDemand",
          "RestartOnFailure",
          "MultipleInstancesPolicy",
          "DisallowStartIfOnBatteries",
          "StopIfGoingOnBatteries",
          "AllowHardTerminate",
          "StartWhenAvailable",
          "NetworkProfileName",
          "RunOnlyIfNetworkAvailable",
          "WakeToRun",
          "Enabled",
          "Hidden",
          "DeleteExpiredTaskAfter",
          "IdleSettings",
          "NetworkSettings",
          "ExecutionTimeLimit",
          "Priority",
          "RunOnlyIfIdle",
          "UseUnifiedSchedulingEngine",
          "DisallowStartOnRemoteAppSession",
          "MaintenanceSettings",
          "Volatile"}},
        {"RestartOnFailure", {"Interval", "Count"}},
        {"IdleSettings", {"Duration", "WaitTimeout", "StopOnIdleEnd", "RestartOnIdle"}},
        {"Repetition", {"Interval", "Duration", "StopAtDurationEnd"}},
        {"ScheduleByWeek", {"WeeksInterval", "DaysOfWeek"}},
        {"ScheduleByMonth", {"DaysOfMonth", "Months"}},
        {"ScheduleByMonthDayOfWeek", {"Weeks", "DaysOfWeek", "Months"}},
        {"DaysOfWeek",
         {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}},
        {"Months",
         {"January", "February", "March", "April", "May", "June", "July", "August", "September",
          "October", "November", "December"}},
        {"Exec", {"Command", "Arguments", "WorkingDirectory"}},
    };
    static const std::vector<std::string_view> trigger = {"Repetition",
                                                          "StartBoundary",
                                                          "EndBoundary",
                                                          "ExecutionTimeLimit",
                                                          "Enabled",
                                                          "RandomDelay",
                                                          "ScheduleByDay",
                                                          "ScheduleByWeek",
                                                          "ScheduleByMonth",
                                                          "ScheduleByMonthDayOfWeek",
                                                          "Subscription",
                                                          "UserId",
                                                          "StateChange",
                                                          "Delay",
                                                          "PeriodOfOccurrence",
                                                          "NumberOfOccurrences",
                                                          "MatchingElement",
                                                          "ValueQueries"};
    // One list serves all trigger kinds, such as TimeTrigger or CalendarTrigger, by the end of
    // their name. The container Triggers does not match, as its last seven letters are "riggers".
    if (parent.size() > 7 && parent.substr(parent.size() - 7) == "Trigger")
        return &trigger;
    const auto it = orders.find(parent);
    // Null tells AddChild that the parent has no fixed order and a new child goes to the end,
    // which is what Triggers and Actions need to keep their items in the order they were added.
    return it == orders.end() ? nullptr : &it->second;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Ignores the case of ASCII letters only; two names that differ in the case of an accented letter
// are different tasks.
bool SameName(std::string_view a, std::string_view b) {
    return LowerAscii(a) == LowerAscii(b);
}

// Compares exactly: "True" or any other spelling counts as no value and gives the default, as an
// empty text does.
bool ParseBool(std::string_view text, bool defaultValue) {
    if (text == "true" || text == "1")
        return true;
    if (text == "false" || text == "0")
        return false;
    return defaultValue;
}

// Why an entry of the store cannot be trusted: another account owns it or may change
// it, so what it says may not be the user's. Empty for the user's own.
std::string TrustProblem(const struct stat& st) {
    return sl::TrustProblem(st, false);
}

[[noreturn]] void Refuse(const std::string& what, const std::string& why) {
    throw ETaskServiceError(TaskCodes::AccessDenied, what + " " + why);
}

// Checks a folder of the store; the root may be reached through a link, a folder inside
// the store may not.
void CheckStoreFolder(const std::string& dir, bool followLink) {
    struct stat st {};
    // lstat describes a link itself, so the link test below can succeed only on this branch; stat
    // has already gone through it.
    if ((followLink ? stat(dir.c_str(), &st) : lstat(dir.c_str(), &st)) != 0)
        throw ETaskServiceError(errno == ENOENT ? TaskCodes::FileNotFound : TaskCodes::AccessDenied,
                                dir + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        Refuse("task folder " + dir, "is a link");
    if (!S_ISDIR(st.st_mode))
        Refuse("task folder " + dir, "is no folder");
    // Runs last, once the entry is known to be a folder, so the message names the plainest reason
    // first.
    if (const std::string problem = TrustProblem(st); !problem.empty())
        Refuse("task folder " + dir, problem);
}

// Opens a file of the store without following a link (nor waiting on a pipe put in its
// place) and checks that it is the user's own regular file. -1 when it does not exist
// and is not to be created.
int OpenStoreFile(const std::string& path, int flags) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        // errno is saved at once, before building messages can change it.
        const int err = errno;
        // Only a reading caller gets -1 for a missing file; with O_CREAT the same error means that
        // the folder itself is gone, and it is thrown.
        if (err == ENOENT && !(flags & O_CREAT))
            return -1;
        if (err == ELOOP)
            Refuse(path, "is a link");
        throw ETaskServiceError(TaskCodes::AccessDenied, path + ": " + std::strerror(err));
    }
    struct stat st {};
    std::string problem;
    // Looks at the open descriptor and not at the path again, so the file checked is the file used
    // even if the path is replaced in between.
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "is no regular file";
    else
        problem = TrustProblem(st);
    if (!problem.empty()) {
        // The descriptor belongs to the caller only on return, so it has to be closed before
        // Refuse throws.
        close(fd);
        Refuse(path, problem);
    }
    return fd;
}

std::string SizeText(uint64_t bytes) {
    return std::to_string(bytes) + " bytes";
}

// The whole of a file of the store, refused beyond the limit before it is read.
std::string ReadStoreFile(const std::string& path, size_t limit, bool& found,
                          const std::string& what = "a task document") {
    // Separates a missing file from an empty one, as both return an empty text.
    found = false;
    const int fd = OpenStoreFile(path, O_RDONLY);
    if (fd < 0)
        return {};
    found = true;
    struct stat st {};
    std::string data;
    // The size check saves reading a large file. Should fstat fail, the check in the loop still
    // holds the limit.
    bool tooLarge = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
    char buf[8192];
    while (!tooLarge) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            throw ETaskServiceError(TaskCodes::AccessDenied, path + ": " + std::strerror(err));
        }
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        // The file may grow while it is read, so the amount really read is checked after each
        // block; at most one buffer of 8192 bytes goes beyond the limit.
        tooLarge = data.size() > limit;
    }
    close(fd);
    if (tooLarge)
        throw ETaskServiceError(
            TaskCodes::InvalidValue,
            path + " holds " +
                SizeText(std::max<uint64_t>(static_cast<uint64_t>(st.st_size), data.size())) +
                "; " + what + " may have at most 1 MiB");
    return data;
}

// The code units of a document's text in the encoding it is read in (found as the parser
// finds it: a byte-order mark, else the first characters), each as the ASCII character
// it is or as a character beyond ASCII. Markup is ASCII in every encoding.
class TMarkupUnits {
public:
    explicit TMarkupUnits(std::string_view bytes) : FBytes(bytes) {
        // 0x100 for a position beyond the end equals no byte, so short documents need no length
        // tests below.
        const auto b = [&](size_t i) { return i < bytes.size() ? uint8_t(bytes[i]) : 0x100; };
        // The four-byte forms must be tested before the two-byte ones: the UTF-32 mark FF FE 00 00
        // begins with the UTF-16 mark FF FE, and the same holds for '<' followed by zeros. If
        // nothing matches, the defaults stay and each byte is one unit.
        if (b(0) == 0 && b(1) == 0 && b(2) == 0xFE && b(3) == 0xFF)
            Set(4, true, 4);
        else if (b(0) == 0xFF && b(1) == 0xFE && b(2) == 0 && b(3) == 0)
            Set(4, false, 4);
        else if (b(0) == 0xFE && b(1) == 0xFF)
            Set(2, true, 2);
        else if (b(0) == 0xFF && b(1) == 0xFE)
            Set(2, false, 2);
        else if (b(0) == 0 && b(1) == 0 && b(2) == 0 && b(3) == '<')
            Set(4, true, 0);
        else if (b(0) == '<' && b(1) == 0 && b(2) == 0 && b(3) == 0)
            Set(4, false, 0);
        else if (b(0) == 0 && b(1) == '<')
            Set(2, true, 0);
        else if (b(0) == '<' && b(1) == 0)
            Set(2, false, 0);
    }
    size_t Count() const { return FCount; }
    // The unit at i as an ASCII character; 0x80 for any other (and beyond the end).
    unsigned operator[](size_t i) const {
        if (i >= FCount)
            return 0x80;
        // Puts the bytes together from the highest down. A little-endian UTF-16 '<' is stored as
        // 3C 00: the first turn takes the 00, the second the 3C, giving 0x3C.
        const size_t at = FBegin + i * FWidth;
        uint32_t value = 0;
        for (size_t k = 0; k < FWidth; ++k) {
            const uint32_t byte = uint8_t(FBytes[at + (FBigEndian ? k : FWidth - 1 - k)]);
            value = (value << 8) | byte;
        }
        return value < 0x80 ? value : 0x80;
    }
    // Needs no bounds test of its own: positions beyond the end read as 0x80, which no ASCII text
    // contains. The text passed in must therefore be ASCII.
    bool At(size_t i, std::string_view text) const {
        for (size_t k = 0; k < text.size(); ++k)
            if ((*this)[i + k] != uint8_t(text[k]))
                return false;
        return true;
    }

private:
    void Set(size_t width, bool bigEndian, size_t bomBytes) {
        FWidth = width;
        FBigEndian = bigEndian;
        FBegin = bomBytes;
        // The division drops an incomplete unit at the end, so the index operator cannot read past
        // the bytes.
        FCount = (FBytes.size() - bomBytes) / width;
    }
    // A view, so the document's bytes have to outlive this object.
    std::string_view FBytes;
    size_t FWidth = 1;
    bool FBigEndian = false;
    size_t FBegin = 0;
    // Takes its default from FBytes, which therefore has to be declared, and so initialised,
    // before it.
    size_t FCount = FBytes.size();
};

// How deep the document's elements nest, looked at in one pass over the text before it is
// parsed (comments, sections of character data, processing instructions, declarations
// and quoted attribute values skipped as the parser skips them). The count stops once
// it passes limit.
size_t MarkupDepth(std::string_view bytes, size_t limit) {
    const TMarkupUnits text(bytes);
    const size_t n = text.Count();
    size_t depth = 0, deepest = 0;
    // Returns the index behind the end marker. Without a marker the result lies beyond n, which
    // ends the loops that use it, so an unclosed comment hides the rest of the text.
    const auto past = [&](size_t i, std::string_view end) {
        while (i < n && !text.At(i, end))
            ++i;
        return i + end.size();
    };
    // For <a><b/></a> the first tag makes deepest 1 and depth 1, the second makes deepest 2 and
    // leaves depth alone, and the end tag brings depth back to 0; the result is 2.
    for (size_t i = 0; i < n && deepest <= limit;) {
        if (text[i] != '<') {
            ++i;
        } else if (text.At(i, "<!--")) {
            i = past(i + 4, "-->");
        } else if (text.At(i, "<![CDATA[")) {
            i = past(i + 9, "]]>");
        } else if (text.At(i, "<?")) {
            i = past(i + 2, "?>");
        } else if (text.At(i, "<!")) {
            // A declaration; its internal subset in brackets may hold comments, quoted
            // texts and declarations of its own.
            int brackets = 0;
            // A '>' ends the declaration only outside brackets. In <!DOCTYPE Task [<!ENTITY x
            // "y">]> the first '>' is met with one bracket open and passed over.
            for (i += 2; i < n;) {
                const unsigned c = text[i];
                if (text.At(i, "<!--")) {
                    i = past(i + 4, "-->");
                } else if (c == '"' || c == '\'') {
                    ++i;
                    while (i < n && text[i] != c)
                        ++i;
                    ++i;
                } else {
                    ++i;
                    if (c == '[')
                        ++brackets;
                    else if (c == ']')
                        --brackets;
                    else if (c == '>' && brackets <= 0)
                        break;
                }
            }
        } else if (text.At(i, "</")) {
            // Subtracts 1 or 0, so a stray end tag at the top cannot wrap the unsigned depth to a
            // huge number.
            depth -= depth > 0;
            i = past(i + 2, ">");
        } else {
            // A start tag: an element one level deeper, the level of its children unless
            // it closes itself.
            unsigned last = 0;
            for (++i; i < n && text[i] != '>'; ++i) {
                const unsigned c = text[i];
                // A quoted value may hold '>' or '/', which must neither end the tag nor make it
                // look self-closing. The inner loop stops on the closing quote, and the outer step
                // moves past it.
                if (c == '"' || c == '\'') {
                    ++i;
                    while (i < n && text[i] != c)
                        ++i;
                }
                last = c;
            }
            ++i;
            deepest = std::max(deepest, depth + 1);
            // last holds the character just before '>', which is '/' for an element that closes
            // itself and so has no children.
            if (last != '/')
                ++depth;
        }
    }
    return deepest;
}

// How deep the parsed tree's elements nest, found without recursion; stops past limit.
size_t TreeDepth(const pugi::xml_node& top, size_t limit) {
    // depth counts the steps below top, so a direct child of top that is an element has level 1.
    size_t depth = 0, deepest = 0;
    pugi::xml_node node = top.first_child();
    while (node && deepest <= limit) {
        // Text and comments are walked through but do not count as levels.
        if (node.type() == pugi::node_element)
            deepest = std::max(deepest, depth + 1);
        if (node.first_child()) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // Climbs until a node has a next sibling. The test on depth stops the climb at the
        // children of top, so the walk does not leave its subtree; there a missing sibling gives a
        // null node, which ends the outer loop.
        while (node && !node.next_sibling() && depth > 0) {
            node = node.parent();
            --depth;
        }
        node = node ? node.next_sibling() : node;
    }
    return deepest;
}

[[noreturn]] void RefuseDepth() {
    throw ETaskServiceError(
        TaskCodes::InvalidValue,
        "the document nests its elements more than " + std::to_string(MaxTaskDepth) +
            " levels deep; a task document may have at most " + std::to_string(MaxTaskDepth));
}

// Whether a text holds a control character (C0, DEL or C1 in UTF-8).
bool HasControlChars(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F)
            return true;
        // U+0080 to U+009F are written in UTF-8 as C2 followed by 80 to 9F, so both bytes have to
        // be looked at: C2 9B is a control, C3 9B a letter.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

// Documents this large or with this many triggers or actions are refused: the store
// reads every document each minute.
void CheckTaskSize(const TTaskDocument& document) {
    // Used both by Parse and by ValidateTaskDocument, so a document built in memory meets the same
    // bounds as one read from disk.
    const auto triggers = document.Triggers().size();
    const auto actions = document.Actions().size();
    if (triggers > MaxTaskItems)
        throw ETaskServiceError(TaskCodes::InvalidValue, "the task has " +
                                                             std::to_string(triggers) +
                                                             " triggers; a task may have at most " +
                                                             std::to_string(MaxTaskItems));
    if (actions > MaxTaskItems)
        throw ETaskServiceError(TaskCodes::InvalidValue, "the task has " + std::to_string(actions) +
                                                             " actions; a task may have at most " +
                                                             std::to_string(MaxTaskItems));
}

std::string FolderLockPath(const std::string& dir) {
    // The leading dot keeps the file out of ListFolder, and since EncodeName writes a leading dot
    // as %2E, no task or folder name can collide with it.
    return dir + "/.lock";
}

// The whole text has to be a number: "5x" gives the default. The empty text is caught first,
// because strtol would read it as 0 and stop at its end as if it had succeeded.
int ToInt(std::string_view text, int defaultValue) {
    if (text.empty())
        return defaultValue;
    char* end = nullptr;
    const std::string s(text);
    const long v = std::strtol(s.c_str(), &end, 10);
    return end && *end == 0 ? static_cast<int>(v) : defaultValue;
}

} // namespace

// ---- errors ----------------------------------------------------------------------------

std::string TaskCodeMessage(uint32_t code) {
    switch (code) {
    case TaskCodes::Ready:
        return "The task is ready to run at its next scheduled time.";
    case TaskCodes::Running:
        return "The task is currently running.";
    case TaskCodes::HasNotRun:
        return "The task has not yet run.";
    case TaskCodes::NotScheduled:
        return "One or more of the properties that are needed to run this task on a schedule "
               "have not been set.";
    case TaskCodes::Terminated:
        return "The last run of the task was terminated by the user.";
    case TaskCodes::NotRunning:
        return "There is no running instance of the task.";
    case TaskCodes::InvalidTask:
        return "The task object could not be opened.";
    case TaskCodes::ServiceNotRunning:
        return "The Task Scheduler Service is not running.";
    case TaskCodes::UnexpectedNode:
        return "The task XML contains an unexpected node.";
    case TaskCodes::InvalidValue:
        return "The task XML contains a value which is incorrectly formatted or out of range.";
    case TaskCodes::MissingNode:
        return "The task XML is missing a required element or attribute.";
    case TaskCodes::MalformedXml:
        return "The task XML is malformed.";
    case TaskCodes::AlreadyRunning:
        return "An instance of this task is already running.";
    case TaskCodes::TaskDisabled:
        return "The task is disabled.";
    case TaskCodes::FileNotFound:
        return "The system cannot find the file specified.";
    case TaskCodes::AccessDenied:
        return "Access is denied.";
    case TaskCodes::AlreadyExists:
        return "Cannot create a file when that file already exists.";
    case TaskCodes::InvalidName:
        return "The filename, directory name, or volume label syntax is incorrect.";
    case TaskCodes::NameTooLong:
        return "The filename or extension is too long.";
    case TaskCodes::DirNotEmpty:
        return "The directory is not empty.";
    case TaskCodes::UnknownAccount:
        return "No mapping between account names and security IDs was done.";
    case TaskCodes::WriteFault:
        return "The system cannot write to the specified device.";
    default:
        break;
    }
    // Codes without a text of their own appear as eight hexadecimal digits: 0x1f gives "Error code
    // = 0x0000001f", 23 characters, well within the buffer.
    char buf[48];
    std::snprintf(buf, sizeof buf, "Error code = 0x%.8x", code);
    return buf;
}

ETaskServiceError::ETaskServiceError(uint32_t code, const std::string& detail)
    : std::runtime_error(detail.empty() ? TaskCodeMessage(code)
                                        : TaskCodeMessage(code) + " (" + detail + ")"),
      FCode(code) {}

// ---- documents -------------------------------------------------------------------------

TTaskDocument::TTaskDocument() : FDoc(std::make_unique<pugi::xml_document>()) {
    // A new document holds nothing but the root with its version and namespace; sections such as
    // Settings or Actions appear when AddChild or Ensure makes them.
    auto task = FDoc->append_child("Task");
    task.append_attribute("version") = "1.2";
    task.append_attribute("xmlns") = TaskNamespace;
}

TTaskDocument TTaskDocument::Parse(std::string_view bytes) {
    if (bytes.size() > MaxTaskDocumentBytes)
        throw ETaskServiceError(TaskCodes::InvalidValue,
                                "the document holds " + SizeText(bytes.size()) +
                                    "; a task document may have at most 1 MiB");
    // The parser and every walk over the tree after it would pay for each level of an
    // absurdly deep document: it is refused first.
    if (MarkupDepth(bytes, MaxTaskDepth) > MaxTaskDepth)
        RefuseDepth();
    TTaskDocument doc;
    // Drops the Task element the constructor has just made, so that the tree holds what the bytes
    // say and nothing more.
    doc.FDoc->reset();
    // The whitespace option keeps a text of blanks when it is an element's single child. Blanks
    // between elements are dropped, so they do not turn up as nodes beside the triggers or
    // actions.
    const auto result = doc.FDoc->load_buffer(bytes.data(), bytes.size(),
                                              pugi::parse_default | pugi::parse_ws_pcdata_single,
                                              pugi::encoding_auto);
    if (!result)
        throw ETaskServiceError(TaskCodes::MalformedXml, result.description());
    // Declarations name the encoding the text had; ours is written anew.
    while (auto decl = doc.FDoc->first_child()) {
        if (decl.type() != pugi::node_declaration)
            break;
        doc.FDoc->remove_child(decl);
    }
    if (std::string_view(doc.Task().name()) != "Task")
        throw ETaskServiceError(TaskCodes::MalformedXml, "the document element is no Task");
    // What the parser read, should its reading of the markup differ from the look above.
    if (TreeDepth(*doc.FDoc, MaxTaskDepth) > MaxTaskDepth)
        RefuseDepth();
    CheckTaskSize(doc);
    return doc;
}

TTaskDocument TTaskDocument::Clone() const {
    TTaskDocument copy;
    // Replaces the fresh root with a deep copy of the tree, so changes to the clone do not reach
    // the original; Register depends on that when it fills in the account.
    copy.FDoc->reset(*FDoc);
    return copy;
}

std::string TTaskDocument::Xml() const {
    std::ostringstream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The declaration is written by hand above, so the library must not add a second one.
    FDoc->save(out, "  ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
    return out.str();
}

// Adds a new child even when one of that name exists; Ensure is the call that reuses it. With
// Enabled and Priority present in Settings, Hidden is put before Priority, the first sibling that
// comes later in the list.
pugi::xml_node TTaskDocument::AddChild(pugi::xml_node parent, std::string_view name) {
    const std::string n(name);
    const auto* order = ChildOrder(parent.name());
    if (order) {
        const auto pos = std::find(order->begin(), order->end(), name);
        if (pos != order->end()) {
            for (auto sibling : parent.children()) {
                if (sibling.type() != pugi::node_element)
                    continue;
                const auto at =
                    std::find(order->begin(), order->end(), std::string_view(sibling.name()));
                // Siblings with names outside the list are passed over. Because the comparison is
                // strict, a repeated element goes behind the ones of the same name.
                if (at != order->end() && at > pos)
                    return parent.insert_child_before(n.c_str(), sibling);
            }
        }
    }
    return parent.append_child(n.c_str());
}

// Follows the first child of each name along a path such as "Repetition/Interval" and gives a null
// node at the first missing step. An empty path gives the parent itself, which is how
// TriggerSchedule reads the text of a Day or Week element.
pugi::xml_node TTaskDocument::Find(pugi::xml_node parent, std::string_view path) {
    pugi::xml_node node = parent;
    while (node && !path.empty()) {
        const size_t slash = path.find('/');
        const std::string part(path.substr(0, slash));
        node = node.child(part.c_str());
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return node;
}

// Walks like Find but creates what is missing, each new element at its place in the order.
// Existing elements are reused, so repeated calls with one path add nothing further.
pugi::xml_node TTaskDocument::Ensure(pugi::xml_node parent, std::string_view path) {
    pugi::xml_node node = parent;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string part(path.substr(0, slash));
        auto child = node.child(part.c_str());
        node = child ? child : AddChild(node, part);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
    }
    return node;
}

bool TTaskDocument::Has(pugi::xml_node parent, std::string_view path) {
    return bool(Find(parent, path));
}

// A missing element, an empty one and one that holds only blanks all give an empty text; callers
// that must tell them apart use Has.
std::string TTaskDocument::Text(pugi::xml_node parent, std::string_view path) {
    auto node = Find(parent, path);
    if (!node)
        return {};
    std::string text = node.text().get();
    // Surrounding blanks of a value are layout, not content.
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

void TTaskDocument::SetText(pugi::xml_node parent, std::string_view path, std::string_view value) {
    auto node = Ensure(parent, path);
    node.text().set(std::string(value).c_str());
}

// Removes the first match together with everything below it; a missing path does nothing. An empty
// path names the parent itself.
void TTaskDocument::Remove(pugi::xml_node parent, std::string_view path) {
    auto node = Find(parent, path);
    if (node)
        node.parent().remove_child(node);
}

bool TTaskDocument::Bool(std::string_view path, bool defaultValue) const {
    return ParseBool(Text(Task(), path), defaultValue);
}

void TTaskDocument::SetBool(std::string_view path, bool value) {
    SetText(Task(), path, value ? "true" : "false");
}

// Const although it can add nodes: the nodes are handles into the tree, which the object holds
// through a pointer. Without create the result may be a null node.
pugi::xml_node TTaskDocument::Principal(bool create) const {
    auto principals = Task().child("Principals");
    auto principal = principals.child("Principal");
    if (principal || !create)
        return principal;
    if (!principals)
        principals = AddChild(Task(), "Principals");
    principal = principals.append_child("Principal");
    // The principal's id and the Context of Actions have to agree, as the one refers to the other.
    // A Context already present is left as it is.
    principal.append_attribute("id") = "Author";
    auto actions = Task().child("Actions");
    if (actions && !actions.attribute("Context"))
        actions.append_attribute("Context") = "Author";
    return principal;
}

// Returns handles into the tree, valid as long as the document lives. Comments among the triggers
// are skipped, and a document without the section gives an empty list.
std::vector<pugi::xml_node> TTaskDocument::Triggers() const {
    std::vector<pugi::xml_node> out;
    for (auto t : Task().child("Triggers").children())
        if (t.type() == pugi::node_element)
            out.push_back(t);
    return out;
}

// Works like Triggers. The kinds are not filtered, so elements other than Exec are included and
// count towards the limit.
std::vector<pugi::xml_node> TTaskDocument::Actions() const {
    std::vector<pugi::xml_node> out;
    for (auto a : Task().child("Actions").children())
        if (a.type() == pugi::node_element)
            out.push_back(a);
    return out;
}

// ---- schedules -------------------------------------------------------------------------

const char* const TaskDayElements[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
// The index is the bit number in the month mask: January is bit 0 and December bit 11. The order
// therefore must not change; the day names follow the same rule, with Sunday as bit 0.
const char* const TaskMonthElements[12] = {"January",   "February", "March",    "April",
                                           "May",       "June",     "July",     "August",
                                           "September", "October",  "November", "December"};

// The presence of an element sets its bit, whatever it contains. Monday and Friday give 1 << 1 and
// 1 << 5, together 34. A null parent gives 0.
uint32_t ReadTaskNamedMask(pugi::xml_node parent, const char* const* names, int count) {
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i)
        if (parent.child(names[i]))
            mask |= 1u << i;
    return mask;
}

// Drops the quotes of a command and keeps a doubled one in the middle as a single quote: a""b
// gives a"b. A pair at the very start or end does not count as doubled, so a path in quotes comes
// out bare.
std::string TaskExecPath(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"')
            out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == '"' && i > 0 && i + 2 < text.size()) {
            out += '"';
            ++i;
        }
    }
    // Reached by a text of three quotes, from which the loop keeps nothing; the middle one is then
    // returned.
    if (out.empty() && text.size() > 2 && text.front() == '"' && text.back() == '"')
        return std::string(text.substr(1, text.size() - 2));
    return out;
}

TTaskSchedule TriggerSchedule(pugi::xml_node trigger) {
    TTaskSchedule s;
    const std::string_view kind = trigger.name();
    // A start written with a zone keeps that offset all year (the same instant of the
    // day); one without follows the local clocks.
    bool zoned = false;
    long offset = 0;
    // Start is read in either case; the offset is recorded only when the text names a zone.
    if (ParseTaskTimeAsWritten(TTaskDocument::Text(trigger, "StartBoundary"), s.Start, zoned,
                               offset) &&
        zoned) {
        s.Zoned = true;
        s.Offset = offset;
    }
    const std::string endText = TTaskDocument::Text(trigger, "EndBoundary");
    // The end may be written with another offset than the start. Going through the instant puts
    // both on the start's clock, so they can be compared as plain times.
    if (time_t end = 0; s.Zoned && ParseTaskInstant(endText, end))
        s.End = InstantToFixedOffset(end, s.Offset);
    else if (!s.Zoned)
        ParseTaskTime(endText, s.End, zoned);
    s.Enabled = ParseBool(TTaskDocument::Text(trigger, "Enabled"), true);
    s.RepeatInterval = ParseTaskDuration(TTaskDocument::Text(trigger, "Repetition/Interval"));
    s.RepeatDuration = ParseTaskDuration(TTaskDocument::Text(trigger, "Repetition/Duration"));
    if (kind == "TimeTrigger") {
        s.Kind = TTaskScheduleKind::Once;
    } else if (kind == "CalendarTrigger") {
        if (auto d = trigger.child("ScheduleByDay")) {
            s.Kind = TTaskScheduleKind::Daily;
            // At least 1, so a zero, a negative number or unreadable text cannot yield an interval
            // that makes no progress.
            s.DaysInterval = std::max(1, ToInt(TTaskDocument::Text(d, "DaysInterval"), 1));
        } else if (auto w = trigger.child("ScheduleByWeek")) {
            s.Kind = TTaskScheduleKind::Weekly;
            s.WeeksInterval = std::max(1, ToInt(TTaskDocument::Text(w, "WeeksInterval"), 1));
            s.DaysOfWeek = ReadTaskNamedMask(w.child("DaysOfWeek"), TaskDayElements, 7);
        } else if (auto m = trigger.child("ScheduleByMonth")) {
            s.Kind = TTaskScheduleKind::Monthly;
            for (auto day : m.child("DaysOfMonth").children("Day")) {
                const std::string text = TTaskDocument::Text(day, "");
                const int n = ToInt(text, 0);
                // The last day takes bit 31, which no day number uses: day 1 is bit 0 and day 31
                // is bit 30. "Last" is no number, so n is 0 and fails the range test.
                if (text == "Last")
                    s.DaysOfMonth |= 0x80000000u;
                else if (n >= 1 && n <= 31)
                    s.DaysOfMonth |= 1u << (n - 1);
            }
            // A missing Months element leaves the field at its default, whereas a present but
            // empty one gives a mask of 0.
            if (m.child("Months"))
                s.MonthsOfYear = ReadTaskNamedMask(m.child("Months"), TaskMonthElements, 12);
        } else if (auto mw = trigger.child("ScheduleByMonthDayOfWeek")) {
            s.Kind = TTaskScheduleKind::MonthlyDow;
            for (auto week : mw.child("Weeks").children("Week")) {
                const std::string text = TTaskDocument::Text(week, "");
                const int n = ToInt(text, 0);
                // Weeks 1 to 4 take bits 0 to 3, and the last week takes bit 4, 0x10. "1" and
                // "Last" together give 0x11.
                if (text == "Last")
                    s.WeeksOfMonth |= 0x10u;
                else if (n >= 1 && n <= 4)
                    s.WeeksOfMonth |= 1u << (n - 1);
            }
            s.DaysOfWeek = ReadTaskNamedMask(mw.child("DaysOfWeek"), TaskDayElements, 7);
            if (mw.child("Months"))
                s.MonthsOfYear = ReadTaskNamedMask(mw.child("Months"), TaskMonthElements, 12);
        }
    }
    // Has to come after the kind is chosen: a schedule cannot be worked out without a start, so it
    // is turned into none at all, whatever its trigger says.
    if (!s.Start.IsSet())
        s.Kind = TTaskScheduleKind::None;
    return s;
}

// Asks each trigger for its next occurrence and keeps the earliest. Empty when the task is
// disabled or when no trigger has one left.
std::optional<time_t> TaskNextRun(const TTaskDocument& document, time_t after) {
    if (!document.Bool("Settings/Enabled", true))
        return std::nullopt;
    std::optional<time_t> best;
    for (auto trigger : document.Triggers()) {
        const auto next = NextTaskOccurrence(TriggerSchedule(trigger), after);
        if (next && (!best || *next < *best))
            best = next;
    }
    return best;
}

// The latest end among the triggers, since a task lives as long as its longest trigger. One
// trigger without a readable end means no expiry at all, and so does a task without triggers.
std::optional<time_t> TaskExpiry(const TTaskDocument& document) {
    std::optional<time_t> latest;
    for (auto trigger : document.Triggers()) {
        time_t end = 0;
        if (!ParseTaskInstant(TTaskDocument::Text(trigger, "EndBoundary"), end))
            return std::nullopt;
        if (!latest || end > *latest)
            latest = end;
    }
    return latest;
}

// Register calls this before it touches the store, so a refused document leaves no trace there.
// The detail of the error names the element at fault.
void ValidateTaskDocument(const TTaskDocument& document) {
    const auto task = document.Task();
    if (std::string_view(task.name()) != "Task")
        throw ETaskServiceError(TaskCodes::MalformedXml, "Task");
    CheckTaskSize(document);
    const auto actions = document.Actions();
    if (actions.empty())
        throw ETaskServiceError(TaskCodes::MissingNode, "Actions");
    // Only an Exec action needs a command; other kinds of action pass without a look at their
    // content.
    for (auto action : actions)
        if (std::string_view(action.name()) == "Exec" &&
            TTaskDocument::Text(action, "Command").empty())
            throw ETaskServiceError(TaskCodes::MissingNode, "Command");
    for (auto trigger : document.Triggers()) {
        bool zoned = false;
        TTaskTime start, end;
        const std::string startText = TTaskDocument::Text(trigger, "StartBoundary");
        const std::string endText = TTaskDocument::Text(trigger, "EndBoundary");
        if (!startText.empty() && !ParseTaskTime(startText, start, zoned))
            throw ETaskServiceError(TaskCodes::InvalidValue, "StartBoundary");
        if (!endText.empty() && !ParseTaskTime(endText, end, zoned))
            throw ETaskServiceError(TaskCodes::InvalidValue, "EndBoundary");
        // An end equal to the start is accepted; one before it is not. Either may be missing.
        if (start.IsSet() && end.IsSet() && end < start)
            throw ETaskServiceError(TaskCodes::InvalidValue, "EndBoundary");
        if (std::string_view(trigger.name()) == "CalendarTrigger" && !start.IsSet())
            throw ETaskServiceError(TaskCodes::MissingNode, "StartBoundary");
        const std::string intervalText = TTaskDocument::Text(trigger, "Repetition/Interval");
        if (!intervalText.empty()) {
            const int64_t interval = ParseTaskDuration(intervalText);
            const int64_t duration =
                ParseTaskDuration(TTaskDocument::Text(trigger, "Repetition/Duration"));
            // The interval is in seconds, from one minute up to 31 days, which is 2678400.
            if (interval < 60 || interval > 31 * 86400)
                throw ETaskServiceError(TaskCodes::InvalidValue, "Interval");
            // The comparison applies only to a duration above zero; otherwise the interval stands
            // without an upper bound in time.
            if (duration > 0 && interval > duration)
                throw ETaskServiceError(TaskCodes::InvalidValue, "Duration");
        }
    }
}

// ---- the store -------------------------------------------------------------------------

std::string CurrentTaskUser() {
    // An id without an account entry still gets a usable name, its number.
    if (const passwd* pw = getpwuid(getuid()))
        return pw->pw_name;
    return std::to_string(getuid());
}

// Looks in a fixed order: an explicit setting first, then the XDG data folder, then the home
// folder from the environment, and last the one from the account database. Empty variables count
// as unset.
std::string TTaskStore::DefaultRoot() {
    if (const char* dir = std::getenv("STOWLINE_TASKS_DIR"); dir && *dir)
        return dir;
    std::string data;
    // A relative path would depend on the working folder, so two processes could end up with
    // different stores; it is passed over.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::string(home) + "/.local/share";
    else if (const passwd* pw = getpwuid(getuid()))
        data = std::string(pw->pw_dir) + "/.local/share";
    return data + "/Stowline6/tasks";
}

// FDir is the folder on disk with encoded names, FPath the same folder as the user sees it, with
// backslashes and "\" for the root.
TTaskStore::TTaskStore(std::string dir, std::string path)
    : FDir(std::move(dir)), FPath(std::move(path)) {}

namespace {
// Creates each leading part in turn: "/a/b" makes "/a" and then "/a/b". A part that exists is
// accepted whatever it is; Open checks the final folder afterwards.
void MakeDirs(const std::string& dir) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw ETaskServiceError(TaskCodes::AccessDenied, part + ": " + std::strerror(errno));
    }
}
} // namespace

TTaskStore TTaskStore::Open(const std::string& root, std::string_view folderPath) {
    MakeDirs(root);
    CheckStoreFolder(root, true);
    std::string dir = root;
    std::string path;
    std::string_view rest = folderPath;
    while (!rest.empty()) {
        const size_t sep = rest.find('\\');
        const std::string_view part = rest.substr(0, sep);
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        if (part.empty())
            continue;
        TTaskStore here(dir, path.empty() ? "\\" : path);
        // Each part is matched against the folders really listed, ignoring case. A part such as
        // ".." therefore finds nothing and cannot lead out of the root.
        const auto found = here.FindFolder(part);
        if (!found)
            throw ETaskServiceError(TaskCodes::FileNotFound, std::string(folderPath));
        // Uses the spelling found on disk, not the caller's, so the path on a case-sensitive file
        // system is right and "\work" is reported as "\Work" if that is its name.
        dir += "/" + EncodeName(*found);
        path += "\\" + *found;
        // Checked at each level before going deeper, since a sound folder below says nothing of
        // the ones above it.
        CheckStoreFolder(dir, false);
    }
    return TTaskStore(dir, path.empty() ? "\\" : path);
}

// Keeps letters, digits and a few marks and writes other ASCII bytes as "%" with two digits: "a/b"
// becomes "a%2Fb". The percent sign is encoded as well, which makes the result reversible. A dot
// in first place becomes %2E, so a task cannot hide or take the name of a bookkeeping file.
std::string TTaskStore::EncodeName(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ' ' ||
                           c >= 0x80 || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::optional<std::string> TTaskStore::DecodeName(std::string_view fileName) {
    std::string out;
    for (size_t i = 0; i < fileName.size(); ++i) {
        if (fileName[i] != '%') {
            out += fileName[i];
            continue;
        }
        if (i + 2 >= fileName.size())
            return std::nullopt;
        int v = 0;
        for (int k = 1; k <= 2; ++k) {
            const char h = fileName[i + k];
            // A bad digit counts as -1000, more than the other digit can make up for: even F
            // before it gives 15 * 16 - 1000 = -760. One test for a negative value therefore
            // covers both places.
            v = v * 16 + (h >= '0' && h <= '9'   ? h - '0'
                          : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                 : -1000);
        }
        if (v < 0)
            return std::nullopt;
        out += static_cast<char>(v);
        i += 2;
    }
    // Encoding again must give the same file name. This refuses spellings such as "%41" for A, so
    // each name belongs to exactly one file.
    if (out.empty() || EncodeName(out) != fileName)
        return std::nullopt; // not a name of ours
    return out;
}

namespace {
// Lists decoded names, folders or documents as asked. A folder that cannot be opened gives an
// empty list, the same as one with nothing in it.
std::vector<std::string> ListFolder(const std::string& dir, bool folders) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent* e = readdir(d)) {
        std::string_view file = e->d_name;
        // Skips locks, the history and unfinished temporary files, all of which begin with a dot.
        if (file.empty() || file[0] == '.')
            continue;
        struct stat st {};
        if (stat((dir + "/" + std::string(file)).c_str(), &st) != 0)
            continue;
        if (folders) {
            if (!S_ISDIR(st.st_mode))
                continue;
        } else {
            // A file called just ".xml" would have no name left, so the length must exceed the
            // ending.
            if (!S_ISREG(st.st_mode) || file.size() <= DocumentExt.size() ||
                file.substr(file.size() - DocumentExt.size()) != DocumentExt)
                continue;
            file.remove_suffix(DocumentExt.size());
        }
        if (auto name = TTaskStore::DecodeName(file))
            names.push_back(*name);
    }
    closedir(d);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Compares without case first and by bytes on a tie, so names that differ only in case
        // have a fixed order and a lookup picks the same one each time.
        const auto la = LowerAscii(a), lb = LowerAscii(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}
} // namespace

std::vector<std::string> TTaskStore::TaskNames() const {
    return ListFolder(FDir, false);
}
std::vector<std::string> TTaskStore::FolderNames() const {
    return ListFolder(FDir, true);
}

// Reads the folder on each call. The result carries the stored spelling, and the paths must be
// built from that, not from the name the caller gave.
std::optional<std::string> TTaskStore::FindTask(std::string_view name) const {
    for (auto& n : TaskNames())
        if (SameName(n, name))
            return n;
    return std::nullopt;
}

std::optional<std::string> TTaskStore::FindFolder(std::string_view name) const {
    for (auto& n : FolderNames())
        if (SameName(n, name))
            return n;
    return std::nullopt;
}

std::string TTaskStore::DocumentPath(std::string_view name) const {
    return FDir + "/" + EncodeName(name) + std::string(DocumentExt);
}
std::string TTaskStore::StatePath(std::string_view name) const {
    return FDir + "/" + EncodeName(name) + std::string(StateExt);
}
std::string TTaskStore::RunLockPath(std::string_view name) const {
    return FDir + "/" + EncodeName(name) + std::string(RunLockExt);
}
std::string TTaskStore::HistoryPath() const {
    return FDir + "/.history.log";
}

TTaskDocument TTaskStore::Load(std::string_view name) const {
    const auto stored = FindTask(name);
    if (!stored)
        throw ETaskServiceError(TaskCodes::FileNotFound, std::string(name));
    bool found = false;
    const std::string data = ReadStoreFile(DocumentPath(*stored), MaxTaskDocumentBytes, found);
    // The document may be deleted between the lookup and the opening, as no lock is held here;
    // that counts as not found as well.
    if (!found)
        throw ETaskServiceError(TaskCodes::FileNotFound, std::string(name));
    return TTaskDocument::Parse(data);
}

namespace {
void CheckName(std::string_view name) {
    // A line break or an escape sequence in a name would forge lines of the history and
    // drive the terminal of whoever lists the tasks.
    if (name.empty() || HasControlChars(name))
        throw ETaskServiceError(TaskCodes::InvalidName, std::string(name));
    // Measured after encoding, where a character such as a slash takes three bytes, with room left
    // for the file ending.
    if (TTaskStore::EncodeName(name).size() + 8 > 255)
        throw ETaskServiceError(TaskCodes::NameTooLong, std::string(name));
}

// The account a user name names: "DOMAIN\user" and "user@host" name the user.
std::optional<std::string> LocalAccount(std::string_view user) {
    std::string name(user);
    if (const auto slash = name.rfind('\\'); slash != std::string::npos)
        name = name.substr(slash + 1);
    if (const auto at = name.find('@'); at != std::string::npos)
        name = name.substr(0, at);
    if (name.empty())
        return std::nullopt;
    if (getpwnam(name.c_str()))
        return name;
    return std::nullopt;
}
} // namespace

// All checks that need no store come first, so the lock is held briefly. Returns the name under
// which the task is stored, which may differ in case from the one asked for.
std::string TTaskStore::Register(std::string_view name, const TTaskDocument& document,
                                 std::string_view user, TTaskLogon logon) {
    CheckName(name);
    ValidateTaskDocument(document);
    std::string account = CurrentTaskUser();
    if (!user.empty()) {
        const auto local = LocalAccount(user);
        if (!local)
            throw ETaskServiceError(TaskCodes::UnknownAccount, std::string(user));
        account = *local;
    }
    // The changes below go into a copy; the caller's document stays as it was.
    TTaskDocument stored = document.Clone();
    auto principal = stored.Principal(true);
    TTaskDocument::SetText(principal, "UserId", account);
    // A principal names a user or a group. UserId has just been set, so a GroupId from the
    // incoming document must go.
    TTaskDocument::Remove(principal, "GroupId");
    static const char* const logonNames[] = {"None",
                                             "Password",
                                             "S4U",
                                             "InteractiveToken",
                                             "Group",
                                             "ServiceAccount",
                                             "InteractiveTokenOrPassword"};
    const int l = static_cast<int>(logon);
    // The names are indexed by the enumeration's value; one outside 0 to 6 falls back to index 3,
    // InteractiveToken.
    TTaskDocument::SetText(principal, "LogonType", logonNames[l >= 0 && l <= 6 ? l : 3]);

    // Taken before FindTask, so that no other process using the lock can add or remove the name
    // between the lookup and the write.
    TTaskFileLock lock(FolderLockPath(FDir));
    // Registering "backup" over an existing "Backup" replaces that document and keeps its
    // spelling, so two files differing only in case do not arise.
    const std::string storedName = FindTask(name).value_or(std::string(name));
    // The root's path is already a backslash and is left out, so the result is "\Name" there and
    // "\Folder\Name" below it.
    TTaskDocument::SetText(stored.Task(), "RegistrationInfo/URI",
                           (FPath == "\\" ? "" : FPath) + "\\" + storedName);
    const std::string xml = stored.Xml();
    // Checked on the text as written: indentation and the added elements can make it larger than
    // what was passed in, and Load would refuse a document beyond the limit.
    if (xml.size() > MaxTaskDocumentBytes)
        throw ETaskServiceError(TaskCodes::InvalidValue,
                                "the document holds " + SizeText(xml.size()) +
                                    "; a task document may have at most 1 MiB");
    WriteTaskFileAtomic(DocumentPath(storedName), xml);
    return storedName;
}

void TTaskStore::Delete(std::string_view name) {
    TTaskFileLock lock(FolderLockPath(FDir));
    const auto stored = FindTask(name);
    if (!stored)
        throw ETaskServiceError(TaskCodes::FileNotFound, std::string(name));
    // The document goes first, because its absence is what removes the task. The state and the run
    // lock may not exist, so failing to remove them is no error.
    if (std::remove(DocumentPath(*stored).c_str()) != 0)
        throw ETaskServiceError(TaskCodes::AccessDenied, std::strerror(errno));
    std::remove(StatePath(*stored).c_str());
    std::remove(RunLockPath(*stored).c_str());
}

void TTaskStore::CreateFolder(std::string_view name) {
    CheckName(name);
    TTaskFileLock lock(FolderLockPath(FDir));
    // mkdir would notice only the same spelling; this lookup also refuses "work" beside "Work".
    if (FindFolder(name))
        throw ETaskServiceError(TaskCodes::AlreadyExists, std::string(name));
    const std::string dir = FDir + "/" + EncodeName(name);
    if (mkdir(dir.c_str(), 0700) != 0)
        throw ETaskServiceError(TaskCodes::AccessDenied, std::strerror(errno));
}

void TTaskStore::DeleteFolder(std::string_view name) {
    // This is the lock of the parent folder, where the entry is removed, not the lock inside the
    // folder being deleted.
    TTaskFileLock lock(FolderLockPath(FDir));
    const auto stored = FindFolder(name);
    if (!stored)
        throw ETaskServiceError(TaskCodes::FileNotFound, std::string(name));
    const std::string dir = FDir + "/" + EncodeName(*stored);
    if (!ListFolder(dir, false).empty() || !ListFolder(dir, true).empty())
        throw ETaskServiceError(TaskCodes::DirNotEmpty, std::string(name));
    // Only our own bookkeeping files can be left: the locks and the history.
    std::remove((dir + "/.lock").c_str());
    std::remove((dir + "/.tick.lock").c_str());
    std::remove((dir + "/.history.log").c_str());
    // Removes only an empty folder, so anything still in it, such as a state file without its
    // task, stops the deletion here.
    if (rmdir(dir.c_str()) != 0)
        throw ETaskServiceError(TaskCodes::DirNotEmpty, std::strerror(errno));
}

namespace {
TTaskRunState ParseState(const std::string& text) {
    TTaskRunState state;
    std::istringstream in(text);
    std::string line;
    bool zoned = false;
    while (std::getline(in, line)) {
        // Splits at the first '=', so a value may hold more of them. Lines without one are
        // dropped.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "LastRunTime")
            ParseTaskTime(value, state.LastRun, zoned);
        else if (key == "LastResult")
            state.LastResult = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
        else if (key == "MissedRuns")
            state.MissedRuns = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "LastCheck")
            state.LastCheck = static_cast<time_t>(std::strtoll(value.c_str(), nullptr, 10));
        else
            state.Other.emplace_back(key, value);
    }
    return state;
}

// Writes what ParseState reads. Lines with unknown keys, kept in Other, go out again in their
// order, so entries this code has no field for survive an update.
std::string StateText(const TTaskRunState& state) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%.8x", state.LastResult);
    std::string out = "LastRunTime=" + FormatTaskTime(state.LastRun, false) + "\n" +
                      "LastResult=" + code + "\n" +
                      "MissedRuns=" + std::to_string(state.MissedRuns) + "\n" +
                      "LastCheck=" + std::to_string(static_cast<long long>(state.LastCheck)) + "\n";
    for (auto& [k, v] : state.Other)
        out += k + "=" + v + "\n";
    return out;
}
} // namespace

// Gives the default state when the task is unknown or has no state file yet, instead of failing.
TTaskRunState TTaskStore::State(std::string_view name) const {
    const auto stored = FindTask(name);
    bool found = false;
    return ParseState(
        stored ? ReadStoreFile(StatePath(*stored), MaxTaskDocumentBytes, found, "a task's state")
               : std::string());
}

// Reading, changing and writing happen under one lock, so parallel updates are not lost. The
// callback runs with that lock held: if it calls something that takes the same folder lock, the
// second attempt waits out the limit and throws. An exception from the callback leaves the file as
// it was.
void TTaskStore::UpdateState(std::string_view name,
                             const std::function<void(TTaskRunState&)>& change) {
    TTaskFileLock lock(FolderLockPath(FDir));
    const auto stored = FindTask(name);
    if (!stored)
        throw ETaskServiceError(TaskCodes::FileNotFound, std::string(name));
    bool found = false;
    TTaskRunState state = ParseState(
        ReadStoreFile(StatePath(*stored), MaxTaskDocumentBytes, found, "a task's state"));
    change(state);
    WriteTaskFileAtomic(StatePath(*stored), StateText(state));
}

// Looks for two signs: a held run lock, or a program recorded in the state that is still the same
// process. The second finds a program that outlives the holder of the lock.
bool TTaskStore::IsRunning(std::string_view name) const {
    const auto stored = FindTask(name);
    if (!stored)
        return false;
    if (TTaskRunLock::IsHeld(RunLockPath(*stored)))
        return true;
    try {
        return TaskRunningProgram(State(*stored)) > 0;
    } catch (const ETaskServiceError&) {
        return false; // a state that cannot be read names no program
    }
}

// Gives an identity for a process that its number alone cannot give, since numbers are reused.
// Empty when the process does not exist: the file cannot be opened, the line stays empty and no
// parenthesis is found.
std::string TaskProcessStart(pid_t pid) {
    if (pid <= 0)
        return {};
    const std::string proc = GetSystemRoots().Proc;
    std::ifstream stat(proc + "/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command's name in parentheses may hold anything: the fields follow its end.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(text.substr(close + 1));
    std::string state, field;
    fields >> state;
    // The start time is the 22nd field, the state the 3rd.
    for (int i = 4; i <= 22 && fields >> field; ++i) {
    }
    // A zombie or dead process still has an entry but runs nothing. The stream test catches a line
    // with too few fields.
    if (!fields || state == "Z" || state == "X")
        return {};
    std::ifstream boot(proc + "/sys/kernel/random/boot_id");
    std::string bootId;
    std::getline(boot, bootId);
    // The start time counts from boot, so after a restart another process could show the same
    // number and time; the boot's id tells them apart.
    return field + "@" + bootId;
}

std::string TaskStateValue(const TTaskRunState& state, std::string_view key) {
    for (const auto& [k, v] : state.Other)
        if (k == key)
            return v;
    return {};
}

// Gives the process number only while it belongs to the program that was recorded, otherwise 0.
pid_t TaskRunningProgram(const TTaskRunState& state) {
    const std::string pidText = TaskStateValue(state, TaskRunPidKey);
    const std::string start = TaskStateValue(state, TaskRunStartKey);
    const long pid = std::strtol(pidText.c_str(), nullptr, 10);
    // An empty recorded start must be refused by itself: TaskProcessStart gives an empty text for
    // a process that is gone, and the two would compare equal.
    if (pid <= 0 || start.empty() || TaskProcessStart(static_cast<pid_t>(pid)) != start)
        return 0;
    return static_cast<pid_t>(pid);
}

// ---- files -----------------------------------------------------------------------------

TTaskFileLock::TTaskFileLock(const std::string& path, bool tryOnly) {
    // The lock file is created when missing and stays after use; the lock lies on the open
    // descriptor, not on the file's existence.
    FFd = OpenStoreFile(path, O_RDWR | O_CREAT);
    // A holder that hangs must not hold up every tick and every command for ever.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(TaskLockWaitSeconds);
    int rc;
    // Asks without blocking and sleeps 20 ms between attempts, since flock itself has no time
    // limit. With tryOnly there is a single attempt.
    while ((rc = flock(FFd, LOCK_EX | LOCK_NB)) != 0 && !tryOnly &&
           (errno == EINTR || errno == EWOULDBLOCK) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    FLocked = rc == 0;
    // A failed tryOnly attempt is not an error; the object exists with FLocked false, and the
    // caller has to look at it.
    if (!FLocked && !tryOnly) {
        const int err = errno;
        // The destructor does not run for an object whose constructor throws, so the descriptor is
        // closed here, with errno saved first.
        close(FFd);
        FFd = -1;
        throw ETaskServiceError(TaskCodes::AccessDenied,
                                path + ": " +
                                    (err == EWOULDBLOCK
                                         ? "another process has held it for " +
                                               std::to_string(TaskLockWaitSeconds) + " s"
                                         : std::string(std::strerror(err))));
    }
}

TTaskFileLock::~TTaskFileLock() {
    if (FFd >= 0)
        close(FFd); // closing releases the lock
}

namespace {

// The files whose run lock this process holds. Closing any descriptor of a file drops
// every lock the process has on it, so a look at one of them must not open the file.
std::mutex HeldRunLocksMutex;
// Device and inode identify a file whatever path leads to it. Access needs HeldRunLocksMutex.
std::vector<std::pair<dev_t, ino_t>> HeldRunLocks;

std::pair<dev_t, ino_t> FileId(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

bool HoldsRunLock(const struct stat& st) {
    const std::lock_guard guard(HeldRunLocksMutex);
    return std::find(HeldRunLocks.begin(), HeldRunLocks.end(), FileId(st)) != HeldRunLocks.end();
}

} // namespace

// Uses a record lock, unlike TTaskFileLock, because the system can then name the process that
// holds it. It does not wait: when another process has the lock, the object is made with FLocked
// false.
TTaskRunLock::TTaskRunLock(const std::string& path) {
    FFd = OpenStoreFile(path, O_RDWR | O_CREAT);
    struct flock lock {};
    // Start and length stay 0 from the initialiser, which covers the whole file.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    FLocked = fcntl(FFd, F_SETLK, &lock) == 0;
    struct stat st {};
    if (FLocked && fstat(FFd, &st) == 0) {
        const std::lock_guard guard(HeldRunLocksMutex);
        HeldRunLocks.push_back(FileId(st));
    }
}

TTaskRunLock::~TTaskRunLock() {
    struct stat st {};
    // The entry has to be found through the descriptor while it is still open; closing below then
    // releases the lock.
    if (FLocked && fstat(FFd, &st) == 0) {
        const std::lock_guard guard(HeldRunLocksMutex);
        const auto at = std::find(HeldRunLocks.begin(), HeldRunLocks.end(), FileId(st));
        if (at != HeldRunLocks.end())
            HeldRunLocks.erase(at);
    }
    if (FFd >= 0)
        close(FFd);
}

// Holder gives -1 when the lock exists but its process cannot be named, so the test is for
// anything other than 0.
bool TTaskRunLock::IsHeld(const std::string& path) {
    return Holder(path) != 0;
}

pid_t TTaskRunLock::Holder(const std::string& path) {
    // The system names no holder for a lock of this process's own; nor does this, and
    // without the descriptor whose close would drop that lock.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && HoldsRunLock(st))
        return 0;
    // Opens without O_CREAT, so a mere question leaves no lock file behind. A file that cannot be
    // opened counts as not held.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    pid_t holder = 0;
    // F_GETLK takes no lock; it replaces the structure with a lock that would stand in the way, or
    // sets the type to F_UNLCK when none does.
    if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
        holder = lock.l_pid > 0 ? lock.l_pid : -1; // -1: held from another pid namespace
    close(fd);
    return holder;
}

void WriteTaskFileAtomic(const std::string& path, std::string_view content) {
    const auto slash = path.rfind('/');
    // Placed in the target's own folder, since rename cannot move a file between file systems. The
    // leading dot hides it from listings: "A.xml" is written first as ".tmp-A.xml." plus six
    // characters chosen by mkstemp.
    std::string tmp = path.substr(0, slash + 1) + ".tmp-" + path.substr(slash + 1) + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0)
        throw ETaskServiceError(TaskCodes::WriteFault, path + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    // write may take fewer bytes than offered, so it continues from where it stopped; an
    // interrupted call is repeated.
    while (ok && done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    const int err = errno;
    // The data must reach the disk before the rename; otherwise a crash could leave the new name
    // on an incomplete file. The descriptor is closed in any case.
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // Until the rename succeeds the old file is untouched. On failure the temporary file is
    // removed, so nothing is left behind for the caller.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : err;
        unlink(tmp.c_str());
        throw ETaskServiceError(TaskCodes::WriteFault, path + ": " + std::strerror(e));
    }
}

// Takes the folder lock itself, so it must not be called while the same folder's lock is held, for
// instance from an UpdateState callback. The line should hold no line break, as one line is one
// entry.
void AppendTaskHistory(const TTaskStore& store, std::string_view line) {
    TTaskFileLock lock(FolderLockPath(store.Directory()));
    const int fd = OpenStoreFile(store.HistoryPath(), O_WRONLY | O_APPEND | O_CREAT);
    const std::string text = std::string(line) + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The close comes first in the test, so the descriptor is released even when the text was
    // written only in part.
    if (close(fd) != 0 || done < text.size())
        throw ETaskServiceError(TaskCodes::WriteFault, store.HistoryPath());
}

// Gives at most the requested number of bytes from the end of the history, cut to whole lines at
// the front; a missing file gives an empty text. No lock is taken.
std::string ReadTaskHistoryTail(const TTaskStore& store, size_t bytes) {
    const int fd = OpenStoreFile(store.HistoryPath(), O_RDONLY);
    if (fd < 0)
        return {};
    struct stat st {};
    off_t from = 0;
    if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > bytes)
        from = st.st_size - static_cast<off_t>(bytes);
    std::string data;
    char buf[8192];
    // Reads at explicit positions and stops at the requested size, so lines appended meanwhile
    // cannot make the result longer.
    for (off_t at = from; data.size() < bytes;) {
        const ssize_t n = pread(fd, buf, std::min(sizeof buf, bytes - data.size()), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
        at += n;
    }
    close(fd);
    // With a history of "aa" and "bbb", 7 bytes with their line breaks, a request for 5 starts at
    // byte 2; the rest of the first line is removed and "bbb" with its line break stays. Without
    // any line break nothing whole is left, and the result is empty.
    if (from > 0) // the first line was cut
        data.erase(0, data.find('\n') == std::string::npos ? data.size() : data.find('\n') + 1);
    return data;
}

} // namespace sl
