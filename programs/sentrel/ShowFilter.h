#pragma once
// The read-only view of a monitor task's filter: which subfolders and which files count
// as changes. The lines of the two filter lists are plain functions for the tests.

#include "programs/sentrel/core/MonTask.h"
#include "ui/BaseDlg.h"

#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace sentrel {

// The folder filter's lines: its text split at "|"; none while it is off.
std::vector<std::string> DirFilterLines(const sl::TTextFilter& filter);
// The file filter's lines: "only :" or "all except :" and the masks one a line, or only
// "All files" while the filter is off.
std::vector<std::string> FileFilterLines(const sl::TTextFilter& filter);

class TShowFilterDialog : public sl::TBaseDialog {
public:
    explicit TShowFilterDialog(QWidget* parent = nullptr);
    // Fills the window from the filter (the tests look at it without showing it).
    void Fill(const TMonFilter& filter);
    // Fill and show modally.
    void Execute(const TMonFilter& filter);

    QGroupBox* gbSubDirs;
    QLabel* laSubDirs;
    QListWidget* lbSubDirs;
    QLabel* laDirFilt;
    QListWidget* lbDirFilt;
    QGroupBox* gbFiles;
    QLabel* laFileExt;
    QTableWidget* lbFileExt;
    QCheckBox* cbRegEx;
    QListWidget* lbFileFilt;
    QPushButton* btClose;
};

} // namespace sentrel
