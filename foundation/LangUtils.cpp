/*
 * Loads gettext message catalogues (.mo) for the language in use and looks up translated texts in
 * them. One shared TState holds the domains, catalogue roots, language and loaded catalogues.
 * UseLanguage and AddDomainForResourceString fill it under an exclusive lock, while lookups take a
 * shared one. State() also installs Translate as the translator, which searches the domains in
 * order and falls back to the text it was given. SystemLanguage and LanguageIdToCode use no shared
 * state: they turn locale variables or a numeric language identifier into a code from kLanguages.
 */
#include "foundation/LangUtils.h"

#include "foundation/Exceptions.h"
#include "foundation/FileUtils.h"
#include "foundation/InitProg.h"
#include "foundation/StringUtils.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <sys/stat.h>
#include <unordered_map>

namespace sl {

struct TMoCatalogue::TImpl {
    std::unordered_map<std::string, std::string> Texts;
};

namespace {

// Reads four bytes in the machine's own order and reverses them when swap is set. The bounds check
// throws, so a short file ends the load instead of giving a partial catalogue.
uint32_t ReadWord(const std::string& data, size_t offset, bool swap) {
    if (offset + 4 > data.size())
        throw EReadError("truncated catalogue");
    uint32_t v;
    std::memcpy(&v, data.data() + offset, 4);
    return swap ? __builtin_bswap32(v) : v;
}

// Functions whose names end in Locked expect the caller to hold Mutex already. They must not lock
// it themselves, because a shared_mutex cannot be taken twice by one thread.
struct TState {
    std::shared_mutex Mutex;
    // The order is the search order of Translate: the default domain comes first, and the first
    // domain that has the text wins.
    std::vector<std::string> Domains{std::string(DefaultTextDomain)};
    std::vector<std::string> Roots;
    bool RootsSet = false;
    std::string Language;
    // The transparent comparison lets FindLocked search with a string_view without building a
    // string.
    std::map<std::string, TMoCatalogue, std::less<>> Catalogues; // by domain
};

std::string Translate(std::string_view text);

// Every path that could load a catalogue passes here first, so _() finds the catalogues
// from the moment there can be any.
TState& State() {
    static TState state;
    // Being static, the initialiser runs once, on the first call. Translate is declared ahead
    // because it calls State() in turn.
    static const bool installed = (SetTranslator(&Translate), true);
    (void)installed;
    return state;
}

std::vector<std::string> RootsLocked(TState& s) {
    if (s.RootsSet)
        return s.Roots;
    // Built at each call, so the current PrgPath counts. The order matters: a catalogue below the
    // program folder is preferred to one in ../share.
    return {PrgPath + "locale", PrgPath + "../share/stowline/locale"};
}

// Loads the catalogue of one domain in the current language, when there is one.
// A language code names a folder: one such as ".." or "de/x" must not lead elsewhere.
bool IsLanguageName(std::string_view code) {
    if (code.empty())
        return false;
    for (const char c : code)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '@' && c != '-')
            return false;
    return true;
}

void LoadDomainLocked(TState& s, const std::string& domain) {
    // The old entry goes first: emplace would not replace it, and a failed load would leave texts
    // of the former language in use.
    s.Catalogues.erase(domain);
    if (!IsLanguageName(s.Language) || domain.find('/') != std::string::npos)
        return;
    for (const auto& root : RootsLocked(s)) {
        // For example, language "de" and domain "qt" give root/de/LC_MESSAGES/qt.mo. When a file
        // cannot be loaded, the next root is tried.
        const std::string file = root + "/" + s.Language + "/LC_MESSAGES/" + domain + ".mo";
        if (!FileExists(file))
            continue;
        try {
            s.Catalogues.emplace(domain, TMoCatalogue::Load(file));
            return;
        } catch (const Exception&) {
            // A damaged catalogue leaves its texts in English.
        }
    }
}

// The pointer leads into the catalogue and holds only while the lock is held, so callers copy the
// text before they return.
const std::string* FindLocked(const TState& s, std::string_view domain, std::string_view text) {
    const auto it = s.Catalogues.find(domain);
    return it == s.Catalogues.end() ? nullptr : it->second.Find(text);
}

// code, primary language identifier
constexpr std::array<std::pair<unsigned, const char*>, 82> kLanguages = {{
    {1, "ar"},   {2, "bg"},   {3, "ca"},   {4, "zh"},   {5, "cs"},   {6, "da"},   {7, "de"},
    {8, "el"},   {9, "en"},   {10, "es"},  {11, "fi"},  {12, "fr"},  {14, "hu"},  {15, "is"},
    {16, "it"},  {17, "ja"},  {18, "ko"},  {19, "nl"},  {20, "no"},  {21, "pl"},  {22, "pt"},
    {23, "rm"},  {24, "ro"},  {25, "ru"},  {26, "hr"},  {27, "sk"},  {28, "sq"},  {29, "sv"},
    {30, "th"},  {31, "tr"},  {32, "ur"},  {33, "id"},  {34, "uk"},  {35, "be"},  {36, "sl"},
    {37, "et"},  {38, "lv"},  {39, "lt"},  {41, "fa"},  {42, "vi"},  {43, "hy"},  {47, "mk"},
    {48, "st"},  {51, "ve"},  {52, "xh"},  {53, "zu"},  {54, "af"},  {55, "ka"},  {56, "fo"},
    {57, "hi"},  {58, "mt"},  {59, "se"},  {60, "ga"},  {63, "kk"},  {64, "ky"},  {65, "sw"},
    {66, "tk"},  {67, "uz"},  {68, "tt"},  {70, "pa"},  {72, "or"},  {73, "ta"},  {79, "sa"},
    {80, "mn"},  {81, "bo"},  {82, "cy"},  {84, "lo"},  {86, "gl"},  {97, "ne"},  {98, "fy"},
    {99, "ps"},  {106, "yo"}, {110, "lb"}, {114, "om"}, {119, "so"}, {120, "ii"}, {128, "ug"},
    {129, "mi"}, {131, "co"}, {136, "wo"}, {145, "gd"}, {146, "ku"},
}};

} // namespace

TMoCatalogue TMoCatalogue::Load(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
        throw EReadError("cannot open catalogue " + fileName);
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string data = std::move(ss).str();

    // The magic number read unswapped tells the byte order: if it appears reversed, every later
    // word has to be swapped.
    const uint32_t magic = data.size() >= 4 ? ReadWord(data, 0, false) : 0;
    bool swap;
    if (magic == 0x950412de)
        swap = false;
    else if (magic == 0xde120495)
        swap = true;
    else
        throw EReadError("not a message catalogue: " + fileName);
    const uint32_t count = ReadWord(data, 8, swap);
    const uint32_t originals = ReadWord(data, 12, swap);
    const uint32_t translations = ReadWord(data, 16, swap);

    auto impl = std::make_shared<TImpl>();
    auto text = [&](uint32_t table, uint32_t i) {
        // An entry is eight bytes, a length and then an offset: with the table at 28, entry 2 has
        // its length at 44 and its offset at 48. The sum is made in 64 bits so that it cannot
        // wrap.
        const uint64_t entry = uint64_t(table) + uint64_t(i) * 8;
        const uint32_t len = ReadWord(data, entry, swap);
        const uint32_t off = ReadWord(data, entry + 4, swap);
        if (uint64_t(off) + len > data.size())
            throw EReadError("damaged catalogue " + fileName);
        return std::string_view(data).substr(off, len);
    };
    for (uint32_t i = 0; i < count; ++i) {
        std::string_view original = text(originals, i);
        std::string_view translated = text(translations, i);
        if (original.empty())
            continue; // the header entry
        // Plural entries: the singular stands first, up to a NUL, in both.
        original = original.substr(0, original.find('\0'));
        // An original "file NUL files" is stored as "file". An empty translation is left out, so
        // the search goes on to the next domain and ends with the original text.
        translated = translated.substr(0, translated.find('\0'));
        if (!translated.empty())
            impl->Texts.emplace(original, translated);
    }
    TMoCatalogue catalogue;
    catalogue.FImpl = std::move(impl);
    return catalogue;
}

const std::string* TMoCatalogue::Find(std::string_view text) const {
    if (!FImpl)
        return nullptr;
    // The map is keyed by std::string without transparent hashing, so each lookup builds a key.
    const auto it = FImpl->Texts.find(std::string(text));
    return it == FImpl->Texts.end() ? nullptr : &it->second;
}

size_t TMoCatalogue::Count() const {
    return FImpl ? FImpl->Texts.size() : 0;
}

namespace {

std::string Translate(std::string_view text) {
    TState& s = State();
    std::shared_lock lock(s.Mutex);
    for (const auto& domain : s.Domains)
        if (const std::string* t = FindLocked(s, domain, text))
            return *t;
    return std::string(text);
}

} // namespace

std::string dgettext(std::string_view domain, std::string_view text) {
    TState& s = State();
    std::shared_lock lock(s.Mutex);
    if (const std::string* t = FindLocked(s, domain, text))
        return *t;
    return std::string(text);
}

void AddDomainForResourceString(std::string_view domain) {
    TState& s = State();
    std::unique_lock lock(s.Mutex);
    for (const auto& d : s.Domains)
        if (d == domain)
            return;
    // Before UseLanguage the language is empty and nothing loads here; UseLanguage then loads
    // every domain added so far. Afterwards a new domain loads at once.
    s.Domains.emplace_back(domain);
    LoadDomainLocked(s, s.Domains.back());
}

void UseLanguage(std::string_view languageCode) {
    TState& s = State();
    std::unique_lock lock(s.Mutex);
    s.Language = std::string(languageCode);
    s.Catalogues.clear();
    // Works on a copy, so that "dialogs" is loaded for dgettext without joining the domains
    // Translate searches.
    std::vector<std::string> domains = s.Domains;
    // dgettext domains that are not searched by _() ("dialogs") load with the rest.
    domains.emplace_back("dialogs");
    for (const auto& d : domains)
        LoadDomainLocked(s, d);
}

std::string GetCurrentLanguage() {
    TState& s = State();
    std::shared_lock lock(s.Mutex);
    return s.Language;
}

// An empty list brings back the default roots. Catalogues already loaded stay as they are; the new
// roots count at the next load.
void SetCatalogueRoots(std::vector<std::string> roots) {
    TState& s = State();
    std::unique_lock lock(s.Mutex);
    s.Roots = std::move(roots);
    s.RootsSet = !s.Roots.empty();
}

std::vector<std::string> GetCatalogueRoots() {
    TState& s = State();
    std::shared_lock lock(s.Mutex);
    return RootsLocked(s);
}

std::string LanguageIdToCode(unsigned languageId) {
    // The low ten bits are the primary language, the rest the sublanguage: 1031 (0x407) gives 7,
    // "de".
    const unsigned primary = languageId & 0x3FF;
    for (const auto& [id, code] : kLanguages)
        if (id == primary)
            return code;
    return "en";
}

std::string SystemLanguage() {
    // Languages that Windows files under the primary identifier of another one.
    static const std::pair<std::string_view, std::string_view> kAliases[] = {
        {"nb", "no"}, {"nn", "no"}, {"sr", "hr"}, {"bs", "hr"}, {"ckb", "ku"}};
    // The first variable that is set and not empty decides alone. If its language is not in
    // kLanguages the result is "en", and later variables are not tried.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        // LANGUAGE is a list ("de:en"); the first entry is the preferred one. A locale
        // name is language[_territory][.codeset][@modifier].
        std::string v = value;
        v = v.substr(0, v.find(':'));
        if (v.empty() || v == "C" || v == "POSIX" || v.starts_with("C."))
            return "en";
        // "de_AT.UTF-8" becomes "de"; "nb_NO.UTF-8" becomes "nb", which the aliases turn into
        // "no".
        std::string code = LowerCaseAscii(v.substr(0, v.find_first_of("_.@")));
        for (const auto& [alias, known] : kAliases)
            if (code == alias)
                code = known;
        for (const auto& [id, known] : kLanguages)
            if (code == known)
                return code;
        return "en";
    }
    return "en";
}

} // namespace sl
