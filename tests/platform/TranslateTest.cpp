#include "platform/Translate.h"
#include "platform/ExtSysUtils.h"

#include <gtest/gtest.h>

using namespace sl;

namespace {

std::string Shout(std::string_view text) {
    return "<" + std::string(text) + ">";
}

} // namespace

// The layers' texts reach the translation installed from above, and stay unchanged
// without one; a translated pattern still formats.
TEST(Translate, HandsTextsToTheInstalledLookup) {
    SetTranslator(nullptr);
    EXPECT_EQ(_("Cannot start %s"), "Cannot start %s");
    SetTranslator(&Shout);
    EXPECT_EQ(_("Cannot start %s"), "<Cannot start %s>");
    EXPECT_EQ(SafeFormat(_("Cannot start %s"), "su"), "<Cannot start su>");
    SetTranslator(nullptr);
    EXPECT_EQ(_(""), "");
}
