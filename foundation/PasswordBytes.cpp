#include "foundation/PasswordBytes.h"

#include "foundation/CharsetUtils.h"

#include <openssl/crypto.h>

namespace sl {

std::vector<std::string> PasswordBytes(std::string_view password) {
    std::vector<std::string> forms;
    if (!IsValidUtf8(password)) {
        forms.emplace_back(password);
        return forms;
    }
    std::optional<std::string> cp1252 = Utf8ToCp1252(password);
    if (cp1252) {
        forms.push_back(std::move(*cp1252));
        WipeString(*cp1252);
    }
    if (forms.empty() || forms.front() != password)
        forms.emplace_back(password);
    return forms;
}

void WipeString(std::string& secret) {
    // The whole capacity: a shorter or moved-from string may still hold older bytes.
    OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

} // namespace sl
