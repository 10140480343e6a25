#include "services/SmtpClient.h"

#include <gtest/gtest.h>

namespace {

using sl::ESmtpError;
using sl::ParseReplyLine;
using sl::TSmtpReply;

// Whole replies as servers send them: the code, the texts, and where the reply ends.
TEST(SmtpReply, LinesMakeOneReply) {
    struct TCase {
        std::vector<std::string> Lines;
        int Code;
        std::string Text;
    };
    for (const TCase& c : std::vector<TCase>{
             {{"220 mail.example.org ESMTP ready"}, 220, "220 mail.example.org ESMTP ready"},
             {{"250-mail.example.org", "250-8BITMIME", "250 AUTH LOGIN PLAIN"},
              250,
              "250 mail.example.org 8BITMIME AUTH LOGIN PLAIN"},
             {{"354"}, 354, "354"},
             {{"535 5.7.8 Authentication credentials invalid"},
              535,
              "535 5.7.8 Authentication credentials invalid"},
         }) {
        SCOPED_TRACE(c.Text);
        TSmtpReply reply;
        for (size_t i = 0; i < c.Lines.size(); ++i)
            EXPECT_EQ(ParseReplyLine(c.Lines[i], reply), i + 1 == c.Lines.size());
        EXPECT_EQ(reply.Code, c.Code);
        EXPECT_EQ(reply.Text(), c.Text);
    }
}

// What is no reply line must stop the dialogue, not be read as one.
TEST(SmtpReply, MalformedLinesAreRefused) {
    for (const std::string line :
         {"", "25", "2x0 ok", "250ok", "650 no such class", "099 low", "hello 250"}) {
        SCOPED_TRACE(line);
        TSmtpReply reply;
        EXPECT_THROW(ParseReplyLine(line, reply), ESmtpError);
    }
    // A continuation with another code belongs to no reply.
    TSmtpReply reply;
    EXPECT_FALSE(ParseReplyLine("250-first", reply));
    EXPECT_THROW(ParseReplyLine("550 second", reply), ESmtpError);
}

} // namespace
