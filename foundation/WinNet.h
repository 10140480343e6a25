#pragma once
// The network share a program connected itself, kept so that it is released when the
// program ends. No program of the suite connects one (network shares are mounted by the
// system here), so at the end there is nothing to release; the account is forgotten all
// the same.

#include <string>

namespace sl {

// Remembers a share the program connected and the account it used.
void RememberNetConnection(const std::string& share, const std::string& account);
// The remembered share; empty when there is none.
std::string RememberedNetConnection();
// Releases the remembered share and forgets the account; runs at program end too.
void CancelNetConnection();

} // namespace sl
