// The restore dialogs: the filter editor, the preview, the time tolerance and the
// message with details, driven offscreen, with their pictures.
#include "programs/fetchback/DetailInfoDlg.h"
#include "programs/fetchback/PreviewDlg.h"
#include "programs/fetchback/TimeCompareDlg.h"
#include "support/TestSupport.h"
#include "transfer/TextFilter.h"
#include "ui/DialogDriver.h"
#include "ui/FilterDlg.h"
#include "ui/MsgBoxDriver.h"
#include "ui/NumberEd.h"
#include "ui/Pictures.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace fetchback {
namespace {

using sl::TFilterDialog;
using sl::TFilterMode;
using sl::TTextFilter;

std::string ComboText(const QComboBox* combo) {
    return combo->currentText().toStdString();
}

// Runs one whole visit to the filter dialog: the second lambda opens it through Execute, and act
// plays the user while it is open. Each act therefore ends with a click on OK or Cancel. The
// result is that of Execute, true after an accepted OK and false after Cancel. The filter goes in
// as the starting state and comes back changed by OK, so consecutive calls with the same filter
// build on each other.
bool RunFilter(TFilterDialog& dialog, TTextFilter& filter,
               const std::function<void(TFilterDialog&)>& act) {
    return sltest::WithDialog<TFilterDialog>(act, [&] {
        return dialog.Execute(sl::DefaultPos, "Filter for filenames", "Restore files", true, true,
                              filter);
    });
}

TEST(FilterDialog, EmptyTextWithOkGivesTheMaskMatchAll) {
    TFilterDialog dialog;
    TTextFilter filter(true);
    // The filter starts as the expression "^x", so both effects of the emptied field show: the
    // text becomes "*" and the kind goes back to mask. A "*" still marked as a regular expression
    // would not be the match-all text, which is "." for that kind.
    filter.SetRegular(true);
    filter.SetFilter("^x");
    filter.SetMode(TFilterMode::fmInclude);
    EXPECT_TRUE(RunFilter(dialog, filter, [](TFilterDialog& d) {
        d.cbFilter->setEditText("");
        d.OKBtn->click();
    }));
    EXPECT_FALSE(filter.Regular());
    EXPECT_EQ(filter.Filter(), "*");
    EXPECT_EQ(filter.Mode(), TFilterMode::fmInclude);
}

// The choice between OR and AND lives in the filter text itself: a leading "+" means AND, no
// prefix means OR. The radio buttons only add or remove that character, so "a.txt|b.txt" becomes
// "+a.txt|b.txt" and back, and the text alone is enough to restore the buttons when the dialog
// opens again.
TEST(FilterDialog, AndOrAndTheMatchAllTextsOfBothKinds) {
    TFilterDialog dialog;
    TTextFilter filter(true);
    filter.SetFilter("a.txt|b.txt");
    filter.SetMode(TFilterMode::fmInclude);
    EXPECT_TRUE(RunFilter(dialog, filter, [](TFilterDialog& d) {
        EXPECT_TRUE(d.rbOr->isChecked());
        EXPECT_TRUE(d.cbFilter->isEnabled());
        d.rbAnd->click();
        EXPECT_EQ(ComboText(d.cbFilter), "+a.txt|b.txt");
        d.rbOr->click();
        EXPECT_EQ(ComboText(d.cbFilter), "a.txt|b.txt");
        d.rbAnd->click();
        // A regular expression has no list: the list button and OR/AND go away.
        d.cbFilter->setEditText("*");
        // Switching the kind translates the match-all text, "*" to "." and, with the second click
        // below, "." to "*". The OR/AND group must come back with the mask, hence the visibility
        // check after each click.
        d.RegExpCB->click();
        EXPECT_EQ(ComboText(d.cbFilter), ".");
        EXPECT_FALSE(d.btnEditMask->isEnabled());
        EXPECT_FALSE(d.rgEval->isVisible());
        d.RegExpCB->click();
        EXPECT_EQ(ComboText(d.cbFilter), "*");
        EXPECT_TRUE(d.rgEval->isVisible());
        // A text other than "*" goes in first. Otherwise the check for "*" after the click on
        // "All" would pass even if the button left the field alone.
        d.cbFilter->setEditText("+a.txt|b.txt");
        // "All": the field is disabled and reads "*", the expression box is off.
        d.NoMaskBtn->click();
        EXPECT_FALSE(d.cbFilter->isEnabled());
        EXPECT_FALSE(d.RegExpCB->isEnabled());
        EXPECT_EQ(ComboText(d.cbFilter), "*");
        d.ExcMaskBtn->click();
        // The field read "*" under "All", so the text is typed again. The result checked after OK
        // then does not depend on what leaving "All" puts into the field.
        d.cbFilter->setEditText("+a.txt|b.txt");
        d.OKBtn->click();
    }));
    EXPECT_EQ(filter.Filter(), "+a.txt|b.txt");
    EXPECT_EQ(filter.Mode(), TFilterMode::fmExclude);
    // "All" keeps the text the filter had.
    EXPECT_TRUE(RunFilter(dialog, filter, [](TFilterDialog& d) {
        // The same dialog object opens a second time, and its buttons must follow the filter
        // passed in: the leading "+" checks AND, and fmExclude checks the exclude button.
        EXPECT_TRUE(d.rbAnd->isChecked());
        EXPECT_TRUE(d.ExcMaskBtn->isChecked());
        d.NoMaskBtn->click();
        d.OKBtn->click();
    }));
    EXPECT_EQ(filter.Mode(), TFilterMode::fmOff);
    EXPECT_EQ(filter.Filter(), "+a.txt|b.txt");
}

// The text the main windows show beside their filter button.
TEST(FilterDialog, FilterTextOfEachMode) {
    // With fmOff the text is ignored, so "*.tmp" still reads "All files". The last row shows that
    // a regular expression gets the same wording as a mask.
    const struct {
        TFilterMode Mode;
        bool Regular;
        const char* Text;
        const char* Shown;
    } cases[] = {
        {TFilterMode::fmOff, false, "*.tmp", "All files"},
        {TFilterMode::fmInclude, false, "*.jpg|*.png", "only *.jpg|*.png"},
        {TFilterMode::fmExclude, false, "*.bak", "all except *.bak"},
        {TFilterMode::fmExclude, true, "^a.*\\.gz$", "all except ^a.*\\.gz$"},
    };
    for (const auto& c : cases) {
        TTextFilter filter(true);
        filter.SetRegular(c.Regular);
        filter.SetFilter(c.Text);
        filter.SetMode(c.Mode);
        EXPECT_EQ(sl::FilterText(filter), c.Shown) << c.Text;
    }
}

TEST(FilterDialog, AnInvalidExpressionKeepsTheDialogOpen) {
    sltest::MessageLog boxes;
    TFilterDialog dialog;
    TTextFilter filter(true);
    bool stayedOpen = false;
    // The mode button is clicked first because the filter is still off, and under "All" the text
    // field and the expression box are disabled. The lone "(" is an unclosed group, so OK has to
    // refuse it.
    const bool ok = RunFilter(dialog, filter, [&](TFilterDialog& d) {
        d.IncMaskBtn->click();
        d.RegExpCB->click();
        d.cbFilter->setEditText("(");
        d.OKBtn->click();
        // Visibility is noted here, between the refused OK and Cancel, since after the run the
        // dialog is closed in either case. Cancel is what lets Execute return, with false and the
        // filter still off.
        stayedOpen = d.isVisible();
        d.CancelBtn->click();
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(boxes.Lines.size(), 1u);
    EXPECT_NE(boxes.Lines[0].find("Invalid filter mask!"), std::string::npos) << boxes.Lines[0];
    EXPECT_NE(boxes.Lines[0].find("\\D or A+[bc]."), std::string::npos) << boxes.Lines[0];
    EXPECT_EQ(filter.Mode(), TFilterMode::fmOff);
}

TEST(FilterDialog, TheHistoryIsKeptInTheSettingsSection) {
    sltest::TempDir dir;
    const std::string ini = dir / "Fetchback.ini";
    {
        TFilterDialog dialog;
        dialog.LoadFromIni(ini, "FileFilter");
        TTextFilter filter(true);
        for (const char* text : {"*.doc", "*.txt"}) {
            EXPECT_TRUE(RunFilter(dialog, filter, [&](TFilterDialog& d) {
                d.IncMaskBtn->click();
                d.cbFilter->setEditText(text);
                d.OKBtn->click();
            }));
        }
    }
    TFilterDialog again;
    again.LoadFromIni(ini, "FileFilter");
    ASSERT_GE(again.cbFilter->count(), 2);
    EXPECT_EQ(again.cbFilter->itemText(0).toStdString(), "*.txt");
    EXPECT_EQ(again.cbFilter->itemText(1).toStdString(), "*.doc");
}

// The first character of a line gives its kind: "*" a folder with its number of files, a blank a
// file as name|date|size, "#" an excluded entry. The tests below use the positions 0 to 6 and the
// counts as fixed numbers, so a line added or moved here changes their expected values.
std::vector<TPreviewLine> SampleLines() {
    return {{"*./docs", 2},
            {" letter.odt|12.03.2024 10:15:00|18.2 KiB"},
            {" budget 2024.ods|02.01.2024 08:00:12|1.20 MiB"},
            {"*./docs/empty", 0},
            {"#./docs/old.bak-1"},
            {"*./photos", 1},
            {" abc-holiday.jpg|30.07.2023 17:45:51|3.48 MiB"}};
}

TEST(FilePreview, RowsOfEachChoiceAndTheSearch) {
    const std::vector<TPreviewLine> lines = SampleLines();
    EXPECT_EQ(PreviewRows(lines, 0).size(), 7u);
    EXPECT_EQ(PreviewRows(lines, 1), (std::vector<int>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(PreviewRows(lines, 2), (std::vector<int>{0, 1, 2, 5, 6}));
    // Folders that all have files: "Only selected" and "Only not empty" agree.
    const std::vector<TPreviewLine> full = {{"*./a", 1}, {" x|d|s"}, {"*./b", 1}, {" y|d|s"}};
    EXPECT_EQ(PreviewRows(full, 1), PreviewRows(full, 2));
    EXPECT_EQ(PreviewColumn(lines[0], 1, false), "2 files");
    EXPECT_EQ(PreviewColumn(lines[3], 1, false), "No files");
    EXPECT_EQ(PreviewColumn(lines[4], 1, false), "excluded");
    EXPECT_EQ(PreviewColumn(lines[4], 1, true), "not excluded");
    EXPECT_EQ(PreviewColumn(lines[2], 0, false), "budget 2024.ods");
    EXPECT_EQ(PreviewColumn(lines[2], 2, false), "1.20 MiB");
    const std::vector<int> rows = PreviewRows(lines, 0);
    // The last argument is the row where the search starts, and that row itself is included:
    // starting at 2 finds row 2. There is no wrap to the top, so a start at 7, just past the last
    // row, gives -1. Plain text matches anywhere in the line, in either case.
    EXPECT_EQ(FindPreviewRow(lines, rows, "abc", 0), 6);
    EXPECT_EQ(FindPreviewRow(lines, rows, "ABC", 0), 6);
    EXPECT_EQ(FindPreviewRow(lines, rows, "abc", 7), -1);
    // A mask is matched against the whole line, date and size included.
    EXPECT_EQ(FindPreviewRow(lines, rows, "*.od?|*", 0), 1);
    EXPECT_EQ(FindPreviewRow(lines, rows, "*.od?|*", 2), 2);
    // Without the final "|*" the mask would have to end at the extension, but each file line goes
    // on with date and size, so nothing matches.
    EXPECT_EQ(FindPreviewRow(lines, rows, "*.od?", 0), -1);
}

TEST(FilePreview, FindNextAfterTheLastMatchSaysSo) {
    sltest::MessageLog boxes;
    TShowFilePreview dialog;
    sltest::WithDialog<TShowFilePreview>(
        [&](TShowFilePreview& d) {
            EXPECT_TRUE(d.rbDirs[2]->isChecked());
            EXPECT_EQ(d.ShownRows(), 5);
            // The dialog opened with poNotEmpty and so shows five rows. All seven are needed for
            // the match to stand at row 6; in the shorter list the same file would be at row 4.
            d.rbDirs[0]->click();
            EXPECT_EQ(d.ShownRows(), 7);
            d.edFind->setText("abc");
            d.btnFind->click();
            EXPECT_EQ(d.CurrentRow(), 6);
            EXPECT_TRUE(boxes.Lines.empty());
            // The search goes on behind row 6, the last one, so it finds nothing and must report
            // that in a message.
            d.btnFindNext->click();
            ASSERT_EQ(boxes.Lines.size(), 1u);
            EXPECT_NE(boxes.Lines[0].find("No more matches found!"), std::string::npos);
            d.OKBtn->click();
        },
        [&] {
            dialog.Execute("Restore preview", "/backup/pc/user", "3 files (4.70 MiB)", poNotEmpty,
                           SampleLines());
            return 0;
        });
}

TEST(TimeCompareDialog, EditsToleranceAndSwitchInItsRange) {
    sltest::MessageLog boxes;
    TTimeCompareDialog dialog;
    int diff = 2;
    bool dst = false;
    const bool ok = sltest::WithDialog<TTimeCompareDialog>(
        [&](TTimeCompareDialog& d) {
            EXPECT_FALSE(d.gbMode->isVisible());
            EXPECT_EQ(d.reTimeDiff->text().toStdString(), "2");
            d.reTimeDiff->setFocus();
            // One above the upper limit of 7200 is refused, and the limit itself is accepted
            // below. Both values are passed by reference, so the accepted OK is seen in diff and
            // dst after the run.
            d.reTimeDiff->setText("7201");
            d.OKBtn->click();
            EXPECT_TRUE(d.isVisible()); // out of range: the dialog stays
            d.reTimeDiff->setText("7200");
            d.cbDstIgnore->setChecked(true);
            d.OKBtn->click();
        },
        [&] { return dialog.Execute(QPoint(100, 100), diff, dst); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(diff, 7200);
    EXPECT_TRUE(dst);
}

TEST(DetailInfoDialog, DetailsOpenAndClose) {
    TDetailInfoDialog dialog;
    sltest::WithDialog<TDetailInfoDialog>(
        [&](TDetailInfoDialog& d) {
            EXPECT_FALSE(d.lbDetails->isVisible());
            // The closed height is taken before the first click, because opening the details must
            // make the window grow and not just show the list inside the old size.
            const int closed = d.height();
            d.btDetails->click();
            EXPECT_TRUE(d.lbDetails->isVisible());
            EXPECT_GT(d.height(), closed);
            EXPECT_EQ(d.lbDetails->count(), 2);
            d.btDetails->click();
            EXPECT_FALSE(d.lbDetails->isVisible());
            d.OKBtn->click();
        },
        [&] {
            dialog.Execute(sl::DefaultPos, "Restore", "1 files copied - 2 errors",
                           TInfoIcon::iiError,
                           {"Error restoring file: a.txt   Permission denied",
                            "Error restoring file: b.txt   Disk full"});
            return 0;
        });
    EXPECT_EQ(dialog.windowTitle().toStdString(), "Restore");
}

// ---- pictures -----------------------------------------------------------------------

TEST(RestoreDialogPictures, EachDialogInBothStyles) {
    // Each dialog is built anew inside the callback for each style, and dark is handed on to
    // SavePicture with the name. Nothing is checked here beyond the dialogs opening, drawing and
    // closing.
    sltest::InBothStyles([](bool dark) {
        {
            TFilterDialog dialog;
            TTextFilter filter(true);
            filter.SetFilter("*.doc|*.odt|*.pdf");
            filter.SetMode(TFilterMode::fmInclude);
            sltest::WithDialog<TFilterDialog>(
                [&](TFilterDialog& d) {
                    sltest::SavePicture(d, "fetchback-filter", dark);
                    d.CancelBtn->click();
                },
                [&] {
                    return dialog.Execute(sl::DefaultPos, "Filter for filenames", "Restore files",
                                          true, true, filter);
                });
        }
        {
            TShowFilePreview dialog;
            sltest::WithDialog<TShowFilePreview>(
                [&](TShowFilePreview& d) {
                    // Showing all rows brings the empty folder and the excluded entry into the
                    // picture, which the poNotEmpty choice would hide.
                    d.rbDirs[0]->click();
                    sltest::SavePicture(d, "fetchback-preview", dark);
                    d.OKBtn->click();
                },
                [&] {
                    dialog.Execute("Restore preview", "/backup/pc/user", "3 files (4.70 MiB)",
                                   poNotEmpty | poExclude, SampleLines());
                    return 0;
                });
        }
        {
            TTimeCompareDialog dialog;
            int diff = 2;
            bool dst = true;
            sltest::WithDialog<TTimeCompareDialog>(
                [&](TTimeCompareDialog& d) {
                    sltest::SavePicture(d, "fetchback-timecompare", dark);
                    d.CancelBtn->click();
                },
                [&] { return dialog.Execute(QPoint(200, 200), diff, dst); });
        }
        {
            TDetailInfoDialog dialog;
            sltest::WithDialog<TDetailInfoDialog>(
                [&](TDetailInfoDialog& d) {
                    sltest::SavePicture(d, "fetchback-detailinfo", dark);
                    d.btDetails->click();
                    sltest::SavePicture(d, "fetchback-detailinfo-open", dark);
                    d.OKBtn->click();
                },
                [&] {
                    dialog.Execute(
                        sl::DefaultPos, "Restore files from backup", "12 files copied - 2 errors",
                        TInfoIcon::iiError,
                        {"Error restoring file: letter.odt   Permission denied",
                         "Error restoring file: budget 2024.ods   No space left on device"});
                    return 0;
                });
        }
    });
}

} // namespace
} // namespace fetchback
