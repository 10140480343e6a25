#pragma once
// A message with a list of details below it that the user opens and closes: the summary
// of a restore with errors, and its error lines.

#include "ui/BaseDlg.h"

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;

namespace fetchback {

enum class TInfoIcon { iiInfo, iiError };

class TDetailInfoDialog : public sl::TBaseDialog {
public:
    explicit TDetailInfoDialog(QWidget* parent = nullptr);

    // Shown modally at pos with the details closed.
    void Execute(QPoint pos, const std::string& title, const std::string& info, TInfoIcon icon,
                 const std::vector<std::string>& details);
    // Shows the details or hides them again.
    void btDetailsClick();
    bool ShowDetails() const { return FShowDetails; }

    QLabel* imgIcon;
    QLabel* laInfo;
    QPushButton* btDetails;
    QPushButton* OKBtn;
    QListWidget* lbDetails;

private:
    bool FShowDetails = false;
    void ShowDetailState();
};

// The dialog for one call.
void ShowDetailInfo(QPoint pos, const std::string& title, const std::string& text,
                    const std::vector<std::string>& details, TInfoIcon icon);

} // namespace fetchback
