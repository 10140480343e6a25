#pragma once
// Lets the library's routines (volume paths, help) speak to the user through the suite's
// message box. The library itself has no windows: until a program installs this, its
// questions are answered with Cancel and its errors go to standard error.

namespace sl {

// Routes the library's messages to the message box. Messages from other threads than the
// user-interface thread are not shown: errors go to standard error, questions are
// answered with Cancel.
void InstallUserMessageBox();

} // namespace sl
