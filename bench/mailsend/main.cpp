// The mail sender's driver for the benchmarks: one message with the files given as
// attachments, sent to a server without TLS or authentication.
//
//     mailsend --host H --port P --from ADDRESS --to ADDRESS [--subject TEXT] [FILE...]
//
// Exit code 0 when the server took the message, 1 when the send failed (the errors on
// standard error), 2 on a usage error.

#include "services/mMailer10.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    sl::TmMailer mailer;
    mailer.SetHeloName("mailsend");
    mailer.SetSubject("mailsend");
    mailer.AddToBody("Sent by the mail benchmark.");
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--host" && hasValue)
            mailer.SetHost(argv[++i]);
        else if (option == "--port" && hasValue)
            mailer.SetPort(std::atoi(argv[++i]));
        else if (option == "--from" && hasValue)
            mailer.From() = {"", argv[++i]};
        else if (option == "--to" && hasValue)
            mailer.Recipients().push_back({"", argv[++i]});
        else if (option == "--subject" && hasValue)
            mailer.SetSubject(argv[++i]);
        else if (!option.starts_with("--"))
            files.emplace_back(option);
        else {
            std::fprintf(stderr, "usage: mailsend --host H --port P --from ADDRESS --to ADDRESS "
                                 "[--subject TEXT] [FILE...]\n");
            return 2;
        }
    }
    mailer.Attachments().SetAttachedFiles(files);
    try {
        if (mailer.Send())
            return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mailsend: %s\n", e.what());
        return 2;
    }
    for (const sl::TSendError& error : mailer.ErrorList())
        std::fprintf(stderr, "mailsend: %s\n", error.ErrMsg.c_str());
    return 1;
}
