#pragma once
// The translation layer. Every text shown or logged passes through _() (the program's
// own catalogue, then the shared domains registered with AddDomainForResourceString) or
// dgettext() (one named domain, such as "dialogs"). Catalogues are GNU .mo files:
//   <root>/<language>/LC_MESSAGES/<domain>.mo
// for each search root in turn: the program folder's "locale", then the installed share
// folder. English needs no catalogue: a text without a translation comes back unchanged.

#include "platform/Translate.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sl {

// The program's own text domain.
inline constexpr std::string_view DefaultTextDomain = "default";

// _() itself is declared in platform/Translate.h; this unit gives it the catalogues.
// The C library has a dgettext of its own: call this one as sl::dgettext outside sl.
std::string dgettext(std::string_view domain, std::string_view text);

// Adds a domain that _() searches after the program's own, unless already listed.
void AddDomainForResourceString(std::string_view domain);

// Switches every domain to the language (a code such as "de"); catalogues are loaded
// now. An empty code, one without catalogues or one that is no plain name (letters,
// digits, "_", "@", "-") leaves the texts in English.
void UseLanguage(std::string_view languageCode);
std::string GetCurrentLanguage();

// The folders searched for catalogues, in order. By default (or after an empty list): the
// running program's folder (PrgPath) + "locale", then its "../share/stowline/locale".
void SetCatalogueRoots(std::vector<std::string> roots);
std::vector<std::string> GetCatalogueRoots();

// The translations of one .mo file. Throws EReadError for a file that is not a catalogue.
class TMoCatalogue {
public:
    static TMoCatalogue Load(const std::string& fileName);
    // Nothing when the text has no translation.
    const std::string* Find(std::string_view text) const;
    size_t Count() const;

private:
    struct TImpl;
    std::shared_ptr<const TImpl> FImpl;
};

// The two-letter code of a Windows primary language identifier (its low 10 bits); "en"
// for every identifier without one of the suite's catalogues languages.
std::string LanguageIdToCode(unsigned languageId);
// The user's interface language from the environment (LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG, in that order), as a code of the language table; "en" otherwise.
std::string SystemLanguage();

} // namespace sl
