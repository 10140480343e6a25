/*
 * Shows the end-action question as a box of buttons with one option, and unpacks the box's single
 * integer into a TEndAnswer.
 */
#include "programs/runbell/EndActionDlg.h"

#include "platform/Translate.h"
#include "ui/SelectDlg.h"

#include <iterator>

namespace runbell {

TEndAnswer AskEndActionDlg(const std::string& text) {
    // Must stay in the order of the buttons below: button 3, "Backup + Logoff", picks choices[3],
    // ecLogoff.
    static const TEndChoice choices[] = {TEndChoice::ecOnlyBackup, TEndChoice::ecStandby,
                                         TEndChoice::ecHibernate,  TEndChoice::ecLogoff,
                                         TEndChoice::ecRestart,    TEndChoice::ecShutdown};
    // The box adds the last button, "Cancel", itself.
    const sl::TButtonArray buttons{sl::_("Only backup"),        sl::_("Backup + Standby"),
                                   sl::_("Backup + Hibernate"), sl::_("Backup + Logoff"),
                                   sl::_("Backup + Restart"),   sl::_("Backup + Shutdown")};
    const int result = sl::ExecuteSelectDialog(
        "Stowline", text, sl::mtConfirmation, 0, buttons,
        sl::_("Terminate all running programs before starting backups"), 200, -1);
    TEndAnswer answer;
    // The low byte is the button, a higher bit the option. A negative result or an index from 6 up
    // returns the default answer.
    const int choice = result < 0 ? -1 : result & 0xFF;
    if (choice < 0 || choice >= static_cast<int>(std::size(choices)))
        return answer;
    answer.Choice = choices[choice];
    answer.Term = (result & sl::SelectOptionBit) != 0;
    return answer;
}

} // namespace runbell
