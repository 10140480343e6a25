#pragma once
// The question /prompt asks before an unattended run: which end action follows the
// backups, and whether other programs are ended first.

#include "programs/runbell/core/StarterRun.h"

#include <string>

namespace runbell {

// The choice box with the choices of the run and its own last button, which cancels
// (the focus is on it); text: the question and the group names.
TEndAnswer AskEndActionDlg(const std::string& text);

} // namespace runbell
