#pragma once
// Chooses one entry of a list, such as the source folder of a backup task with several.

#include "ui/BaseDlg.h"

#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace sentrel {

class TSelectListItemDialog : public sl::TBaseDialog {
public:
    explicit TSelectListItemDialog(QWidget* parent = nullptr);
    // Places the window at pos (sl::DefaultPos centres it), selects the first entry and
    // waits: OK (or a double click) gives the index chosen, Cancel -1.
    int Execute(QPoint pos, const std::string& title, const std::string& desc,
                const std::vector<std::string>& list);
    // What Execute shows, without waiting (Execute calls it first).
    void Prepare(QPoint pos, const std::string& title, const std::string& desc,
                 const std::vector<std::string>& list);

    QLabel* laDesc;
    QListWidget* lbItems;
    sl::TButtonRow Buttons;
};

} // namespace sentrel
