// The translation layer over catalogues that msgfmt built, and the choice of language.

#include "foundation/LangUtils.h"
#include "foundation/Exceptions.h"
#include "foundation/ExtSysUtils.h"
#include "foundation/SlUtils.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

using namespace sl;

// Drives the translation layer the way a program does: set the catalogue roots, add a text domain,
// pick a language, then look texts up through _() or dgettext. Roots, domains and language are
// state shared by the whole process, so a test that changes them affects the lookups of those
// after it. Lookups fall back to the English source text, while loading a damaged catalogue
// directly throws. The last test covers the choice of a language code from a numeric id or from
// environment variables.
TEST(Translation, SwitchingLanguageChangesTheTexts) {
    // The first root does not exist, so the German texts below appear only if the search goes on
    // to the second.
    SetCatalogueRoots({"/nonexistent", TEST_LOCALE_DIR});
    AddDomainForResourceString("test");
    EXPECT_EQ(_("Errors during backup"), "Errors during backup");

    UseLanguage("de");
    EXPECT_EQ(GetCurrentLanguage(), "de");
    EXPECT_EQ(_("Errors during backup"), "Fehler bei der Sicherung");
    EXPECT_EQ(GetTaskStatusText(4), "Fehler bei der Sicherung!");
    EXPECT_EQ(SafeFormat(_("Error writing to \"%s\""), "/x"), "Fehler beim Schreiben von \"/x\"");
    // The lookup returns the format with its placeholder unfilled; filling it in is left to
    // SafeFormat, as in the line above.
    EXPECT_EQ(_("%u file"), "%u Datei");
    EXPECT_EQ(_("not in the catalogue"), "not in the catalogue");
    EXPECT_EQ(sl::dgettext("test", "Errors during backup"), "Fehler bei der Sicherung");
    // The domain is part of the lookup: "test" has this text, but asking "dialogs" for it gives
    // the source text back.
    EXPECT_EQ(sl::dgettext("dialogs", "Errors during backup"), "Errors during backup");

    UseLanguage("fr"); // no catalogue: English
    EXPECT_EQ(_("Errors during backup"), "Errors during backup");
    UseLanguage("");
    EXPECT_EQ(_("Errors during backup"), "Errors during backup");
}

TEST(Translation, LanguageCodeNeverLeadsOutOfTheCatalogueFolder) {
    sltest::TempDir dir;
    std::filesystem::create_directories(dir / "locale");
    std::filesystem::create_directories(dir / "LC_MESSAGES");
    std::filesystem::copy_file(std::string(TEST_LOCALE_DIR) + "/de/LC_MESSAGES/test.mo",
                               dir / "LC_MESSAGES/test.mo");
    SetCatalogueRoots({dir / "locale"});
    AddDomainForResourceString("test");
    UseLanguage("..");
    EXPECT_EQ(_("Errors during backup"), "Errors during backup");
    SetCatalogueRoots({TEST_LOCALE_DIR});
    UseLanguage("");
}

TEST(Translation, DamagedCatalogueIsRefused) {
    sltest::TempDir dir;
    sltest::WriteFile(dir / "bad.mo", "not a catalogue at all");
    EXPECT_THROW(TMoCatalogue::Load(dir / "bad.mo"), Exception);
    // A header that points past the end of the file.
    std::string header("\xde\x12\x04\x95\0\0\0\0\x05\0\0\0\x1c\0\0\0\xff\xff\0\0", 20);
    // The length 20 is passed to the constructor because it would otherwise stop at the first zero
    // byte, after four bytes.
    sltest::WriteFile(dir / "short.mo", header);
    EXPECT_THROW(TMoCatalogue::Load(dir / "short.mo"), Exception);
}

TEST(Translation, LanguageTable) {
    // Full ids and bare language numbers are mixed. The low ten bits of a Windows id hold the
    // language, so 0x040D and 13 are the same one and must give the same code.
    const std::pair<unsigned, const char*> ids[] = {
        {0x0407, "de"}, {0x0409, "en"}, {0x040D, "en"} /* Hebrew */,
        {0x0804, "zh"}, {146, "ku"},    {13, "en"},
        {0, "en"},      {1, "ar"},
    };
    for (const auto& [id, code] : ids)
        EXPECT_EQ(LanguageIdToCode(id), code) << id;

    struct {
        const char* language;
        const char* lcAll;
        const char* lang;
        const char* code;
    } env[] = {
        {nullptr, nullptr, "he_IL.UTF-8", "en"},
        {nullptr, nullptr, "de_DE.UTF-8", "de"},
        {"fr:de", nullptr, "de_DE.UTF-8", "fr"},
        {nullptr, "C", "de_DE.UTF-8", "en"},
        {nullptr, "pt_BR", nullptr, "pt"},
        {nullptr, nullptr, nullptr, "en"},
        // The language part decides, with the languages Windows counts under another.
        {nullptr, nullptr, "nb_NO.UTF-8", "no"},
        {nullptr, nullptr, "sr_RS@latin", "hr"},
        {nullptr, nullptr, "fil_PH", "en"},
        {nullptr, nullptr, "de.UTF-8", "de"},
    };
    for (const auto& e : env) {
        // Every case sets or removes all four variables, so neither the previous case nor the
        // caller's environment can decide the result. LC_MESSAGES is removed each time.
        for (auto [name, value] :
             {std::pair{"LANGUAGE", e.language}, std::pair{"LC_ALL", e.lcAll},
              std::pair{"LANG", e.lang}, std::pair{"LC_MESSAGES", (const char*)nullptr}}) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        // A null char pointer must not be streamed, hence the "-" for an unset LANG.
        EXPECT_EQ(SystemLanguage(), e.code) << (e.lang ? e.lang : "-");
    }
}
