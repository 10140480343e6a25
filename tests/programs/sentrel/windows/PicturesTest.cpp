// Pictures of Sentrel's windows for a reviewer, light and dark, at 100 % and 200 %: the
// main window with three tasks (one invalid, one in a pass), an error in the log and the
// clock running, and with a watched folder gone; the status window; the warning; the filter window
// in both modes; the list choice; the tray menu.
#include "WindowSupport.h"

#include "../../../ui/Pictures.h"
#include "programs/sentrel/ClkProgress.h"
#include "programs/sentrel/InfoDlg.h"
#include "programs/sentrel/SelectListItemDlg.h"
#include "programs/sentrel/ShowFilter.h"
#include "programs/sentrel/ShowHint.h"
#include "ui/NumberEd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPainter>
#include <QSpinBox>

namespace sentrelwintest {
namespace {

// The picture drawn with twice the pixels, as on a screen at 200 %.
void SavePicture200(QWidget& window, const std::string& name, bool dark) {
    const int bar = 26;
    QImage body(window.size() * 2, QImage::Format_ARGB32_Premultiplied);
    body.setDevicePixelRatio(2);
    body.fill(window.palette().color(QPalette::Window));
    window.render(&body);
    QImage picture((window.size() + QSize(0, bar)) * 2, QImage::Format_RGB32);
    picture.setDevicePixelRatio(2);
    picture.fill(window.palette().color(QPalette::Dark));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, window.width() - 16, bar), Qt::AlignVCenter, window.windowTitle());
    painter.drawImage(QPoint(0, bar), body);
    painter.end();
    const std::string file =
        (sltest::ScreensDir() / (name + "-200-" + (dark ? "dark" : "light") + ".png")).string();
    EXPECT_TRUE(picture.save(QString::fromStdString(file), "PNG")) << file;
}

void SaveBoth(QWidget& window, const std::string& name, bool dark) {
    sltest::SavePicture(window, name, dark);
    SavePicture200(window, name, dark);
}

TEST_F(SentrelWindowTest, Pictures) {
    const std::string away = Dir / "away.buj", enc = Dir / "enc.buj", src3 = Dir / "src3";
    sl::ForceDirectoriesXL(src3);
    sltest::InBothStyles([&](bool dark) {
        std::remove((Cfg + "/Sentrel.ini").c_str());
        sentreltest::WriteTaskFile(Task, Dst, {Src}, {"Global/Compress=1", "Global/DestMode=0"});
        sentreltest::WriteTaskFile(away, ":Backup-Disk:/sentrel", {Src2});
        sentreltest::WriteTaskFile(enc, Dst, {src3});
        auto form = Open();
        for (const std::string& file : {Task, away, enc}) {
            Chosen = file;
            form->btnAddClick();
        }
        form->lbDirs->setCurrentRow(0);
        form->edBakCount->setValue(3);
        // The third file becomes unusable after it was added.
        sentreltest::WriteTaskFile(enc, Dst, {src3}, {"Global/Encrypt=1"});
        form->cbIntUnit->setCurrentIndex(0);
        form->cbIntUnitCloseUp();
        form->reInterval->SetValue(60);
        form->cbSysTray->setChecked(true);
        form->cbSysTrayClick();
        form->hide();
        form->show(); // FormShow's checks
        QApplication::processEvents();
        ASSERT_TRUE(form->StartMonitoring());
        form->Core().Tasks()[0]->FileList = {"report.odt", "notes/todo.txt"};
        form->Core().Tasks()[1]->FileList = {"photo.jpg"};
        for (int i = 0; i < 20; ++i)
            form->tmBackupTimer();
        form->Core().SetInstantBackup(true);
        form->Core().Tasks()[0]->FileList.insert("later.txt");
        form->tmBackupTimer(); // the pass: the first task copies, the second one's disk is away
        form->Core().Tasks()[0]->FileList = {"draft.odt"};
        for (int i = 0; i < 3; ++i)
            form->tmBackupTimer();
        // Nothing has run the window's events since: the first task is in its pass.
        ASSERT_EQ(form->Core().Tasks()[0]->GetRunStatus(), TRunStatus::rsBackup);
        EXPECT_TRUE(form->cpWait->isVisible());
        EXPECT_TRUE(Logged(*form, "not ready!"));
        SaveBoth(*form, "sentrel-main", dark);
        // The warning the pass left.
        ASSERT_TRUE(form->ShowHint->isVisible());
        SaveBoth(*form->ShowHint, "sentrel-warning", dark);
        // The tray menu.
        form->pmiStartImm->setEnabled(true);
        form->pmTaskbar->popup(QPoint(1500, 700));
        SaveBoth(*form->pmTaskbar, "sentrel-traymenu", dark);
        form->pmTaskbar->hide();
        // The status window as a left click on the icon opens it.
        TShowInfoDialog info;
        info.Prepare("Sentrel (Version 6.0.0)", InfoWindowText(form->Core().Tasks()),
                     "Edit monitoring", QPoint(-1, -1), false, true, true,
                     [&] { return form->Core().GetChangedFiles(); });
        info.ShowStatus("Next backup: 37 s", "1 file");
        info.show();
        SaveBoth(info, "sentrel-status", dark);
        info.close();
        // The filter window in both modes.
        TMonFilter& filter = form->Core().Tasks()[0]->MonFilter;
        filter.SubDirList.Add("cache/");
        filter.SubDirList.Add("build/output/");
        for (const char* ext : {"tmp", "bak", "log", "o", "obj", "pch", "swp"})
            filter.ExtList.Add(ext);
        filter.SubDirFilter.SetFilter("node_modules|.git|*~");
        filter.SubDirFilter.SetMode(sl::TFilterMode::fmInclude);
        filter.FileFilter.SetFilter("*.tmp|*.bak");
        for (const bool include : {true, false}) {
            filter.IncludeSubDirs = include;
            filter.IncludeExts = include;
            filter.FileFilter.SetMode(include ? sl::TFilterMode::fmInclude
                                              : sl::TFilterMode::fmExclude);
            form->ShowFilterDialog->Fill(filter);
            form->ShowFilterDialog->show();
            const std::string name = include ? "sentrel-filter-include" : "sentrel-filter-exclude";
            SaveBoth(*form->ShowFilterDialog, name, dark);
            form->ShowFilterDialog->hide();
        }
        // The list choice of a task with several folders.
        form->SelectListItemDialog->Prepare(
            QPoint(300, 300), "Select directory to be monitored",
            "Source directories found in the backup task \"documents.buj\"",
            {"/home/ada/Documents", "/home/ada/Projects/thesis", "/srv/share/scans"});
        form->SelectListItemDialog->show();
        SaveBoth(*form->SelectListItemDialog, "sentrel-listchoice", dark);
        form->SelectListItemDialog->hide();
        form->ShowHint->close();
        // A watched folder went away: the status box names it.
        ASSERT_EQ(::rename(Src2.c_str(), (Src2 + ".away").c_str()), 0);
        EXPECT_TRUE(WaitFor([&] { return form->Core().Tasks()[1]->DirGone; }));
        form->tmBackupTimer();
        EXPECT_TRUE(form->laGone->isVisible());
        SaveBoth(*form, "sentrel-main-missing", dark);
        ASSERT_EQ(::rename((Src2 + ".away").c_str(), Src2.c_str()), 0);
        form->StopMonitoring();
    });
}

} // namespace
} // namespace sentrelwintest
