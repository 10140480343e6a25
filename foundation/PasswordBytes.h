#pragma once
// How a password typed here becomes the bytes that encryption works on. Backups made on
// Windows use the password in Windows-1252, ours in Windows-1252 too where every
// character has a form there, so both open each other's files; a password with other
// characters can only be UTF-8.

#include <string>
#include <string_view>
#include <vector>

namespace sl {

// The byte forms of a password (UTF-8 text), the one to encrypt with first: Windows-1252
// when every character maps, else UTF-8. A second form (UTF-8, when it differs) follows;
// a password check that fails with the first form tries the second before calling the
// password wrong. Text that is not valid UTF-8 is taken as bytes already.
std::vector<std::string> PasswordBytes(std::string_view password);

// Overwrites a secret's bytes before it is freed.
void WipeString(std::string& secret);

} // namespace sl
