/*
 * Builds the log lines, checks and exit code around a device backup, while the file-by-file
 * copying is left to TDeviceRun. The device list comes first, then a device is opened from it,
 * then its structure is read, and only after that can a task's folders be turned into content
 * indexes. RunUnattended goes through these steps in that order and passes the indexes to the run.
 * The steps share FDevice, a pointer obtained from FManager that is null while no device is open,
 * and they report through the host.
 */
#include "programs/gadgetsave/core/DeviceSession.h"

#include "foundation/BuConsts.h"
#include "foundation/DateTimeUtils.h"
#include "foundation/LangUtils.h"
#include "foundation/SlUtils.h"
#include "foundation/StringUtils.h"
#include "programs/gadgetsave/core/DeviceRun.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace gadgetsave {

namespace {

std::string DeviceCountText(uint32_t count) {
    if (count == 0)
        return sl::_("No portable device found");
    if (count == 1)
        return sl::_("1 portable device found");
    return sl::SafeFormat(sl::_("%u portable devices found"), count);
}

std::string NowText(sl::TDateTime time) {
    return sl::FormatDateTime(sl::DateTimeFormats.TextDate + " " + sl::DateTimeFormats.LongTime,
                              time);
}

} // namespace

// The host is kept by reference and so must outlive the session. No device is open until a list is
// loaded.
TDeviceSession::TDeviceSession(IDeviceHost& host, sl::TDeviceApiFactory factory)
    : FHost(host), FManager(std::move(factory)) {}

void TDeviceSession::LoadDeviceList(const std::string& firstLine) {
    if (!firstLine.empty())
        FHost.LogLine(0, firstLine);
    FHost.LogLine(2, sl::_("Loading device list"));
    FManager.Refresh();
    // Cleared after the refresh, so an empty list leaves no device open. Otherwise each pass opens
    // the next device and the last one stays.
    FDevice = nullptr;
    for (int i = 0; i < FManager.Devices().Count(); ++i)
        FDevice = FManager.GetDevice(i);
    FHost.LogLine(4, DeviceCountText(FManager.DeviceCount()));
}

sl::TPortableDevice* TDeviceSession::SelectDevice(int index) {
    // The device open before is closed first, so no pointer to it may stay behind.
    FDevice = nullptr;
    FDevice = FManager.GetDevice(index);
    return FDevice;
}

bool TDeviceSession::ReadStructure() {
    if (!FDevice)
        return false;
    sl::TPortableDeviceContent& content = FDevice->Content();
    FHost.LogLine(2, sl::_("Reading the directory structure"));
    // Gives the counter a line of its own; without it the first rewrite would replace the heading
    // above.
    FHost.LogLine(4, sl::SafeFormat(sl::_("%u objects found"), 0));
    content.Refresh([this](int32_t index, const std::string&) {
        if (index % 10 == 0)
            FHost.RewriteLastLine(4, sl::SafeFormat(sl::_("%u objects found"), index));
    });
    // The progress shows only multiples of ten, so with 37 objects it may stand at 30 until this
    // puts the full count. It must precede any other line, since only the last one can be
    // rewritten.
    FHost.RewriteLastLine(4, sl::SafeFormat(sl::_("%u objects found"), content.ObjectCount()));
    FHost.LogLine(4, sl::SafeFormat(sl::_("%u directories found"), content.FolderCount()));
    const sl::TErrorList& errors = content.ErrorObjects();
    if (errors.Count() > 0) {
        FHost.LogLine(0,
                      "* " + sl::_("Errors occurred when reading the directory structure") + ":");
        for (int i = 0; i < errors.Count(); ++i) {
            sl::TPortableDeviceObject* object = content.GetObjectByID(errors.Strings(i));
            FHost.LogLine(4, sl::SafeFormat(sl::_("Object \"%s\" (%s): %s"), errors.Strings(i),
                                            object ? object->DisplayName() : std::string(),
                                            sl::DeviceResultMessage(errors.GetErrorCode(i))));
        }
    }
    // A count of 1 is the device object alone, which LoadTask takes as not ready. Unreadable
    // objects by themselves do not make the result false.
    return content.ObjectCount() > 1;
}

// Works on a copy of the task, so the caller's task stays as it was whenever the result is false.
bool TDeviceSession::LoadTask(const std::string& fileName, TDeviceTask& task,
                              sl::TTextFilter& filter, std::vector<int>& selection, int& notFound) {
    selection.clear();
    notFound = 0;
    TDeviceTask loaded = task;
    std::vector<std::string> problems;
    const bool read = LoadTaskFile(fileName, loaded, filter, problems);
    // Logged before the result is checked, so that a failed read also leaves its reasons in the
    // log.
    for (const std::string& problem : problems)
        FHost.LogLine(0, "  *** " + problem);
    if (!read)
        return false;
    // What the task holds but cannot be used (a folder that is no device path, folders
    // missing under its count, a filter that does not compile) is an error of the run.
    const int rejected = static_cast<int>(problems.size());
    FDevice = FManager.GetDeviceByName(loaded.DeviceName);
    // Left only by a device with a readable structure or by a No; each Yes lists the devices anew
    // and tries again.
    while (true) {
        bool ready = false;
        if (FDevice) {
            FHost.LogLine(2, sl::_("Selected: ") + loaded.DeviceName);
            ready = ReadStructure();
        }
        if (ready)
            break;
        if (!FHost.Confirm(sl::SafeFormat(
                sl::_("Portable device \"%s\" is not ready!\r\nPlease connect it to the "
                      "computer and activate the device!\r\nContinue?"),
                loaded.DeviceName))) {
            // An unattended run answers No: its log must say why nothing ran.
            FHost.LogLine(0, "  *** " + sl::SafeFormat(sl::_("Portable device \"%s\" is not ready"),
                                                       loaded.DeviceName));
            return false;
        }
        LoadDeviceList();
        // Loading the list leaves its last device open, which need not be the task's, so the name
        // is looked up again.
        FDevice = FManager.GetDeviceByName(loaded.DeviceName);
    }
    // Set only once the device is ready, so a failed load reports 0. Two rejected entries and one
    // folder missing on the device give 3.
    notFound = rejected;
    sl::TPortableDeviceContent& content = FDevice->Content();
    for (const std::string& path : loaded.Dirs) {
        const int index = FindTaskDir(content, path);
        if (index < 0) {
            FHost.LogLine(0, "  *** " + sl::SafeFormat(sl::_("Directory not found: %s"), path));
            ++notFound;
            continue;
        }
        selection.push_back(index);
    }
    task = std::move(loaded);
    return true;
}

int TDeviceSession::RunUnattended(const std::string& fileName, TDeviceTask& task,
                                  sl::TTextFilter& filter,
                                  const std::function<void(const TDeviceTask&)>& onLoaded) {
    try {
        LoadDeviceList(sl::ProgramTitle(4));
        std::vector<int> selection;
        int notFound = 0;
        if (!LoadTask(fileName, task, filter, selection, notFound)) {
            // A question cancelled by a stop: the log says why nothing ran.
            if (FHost.Stopped())
                FHost.LogLine(0, "  *** " + FHost.StopText());
            return ecNoRun;
        }
        if (onLoaded)
            onLoaded(task);
        const std::string taskName = std::filesystem::path(fileName).filename().string();
        FHost.LogLine(0, std::string(25, '='));
        const sl::TDateTime start = sl::Now();
        FHost.LogLine(0, "==> " + sl::_("Start: ") + NowText(start) + " - " + sl::_("Backup task") +
                             ": " + taskName);
        TDeviceRun run(FHost, FDevice->Content(), task.DeviceName, task.Settings, filter);
        // Added before the run so that its error total, and with it the exit code, includes them.
        for (int i = 0; i < notFound; ++i)
            run.AddError();
        const TDeviceRunResult result = run.Run(selection, task.Destination);
        // A log saved after a stop must not read as a complete backup.
        if (result.Stopped)
            FHost.LogLine(0, "  *** " + FHost.StopText());
        const sl::TDateTime end = sl::Now();
        // Times are in days, hence 86400 seconds each; rounding absorbs the fraction's
        // inexactness. 3725 seconds read 01:02:05, and hours go on past 24, so 90000 seconds read
        // 25:00:00.
        const int64_t seconds = std::llround((end - start) * 86400.0);
        char elapsed[32];
        std::snprintf(
            elapsed, sizeof elapsed, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
            static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
        FHost.LogLine(0, "==> " + sl::_("Backup finished") + ": " + NowText(end) + " (" + elapsed +
                             ")");
        // A task without a folder saved ran nothing; one whose folders were all unusable
        // has its errors.
        if (result.Stopped || sl::Trim(task.Destination).empty() ||
            (selection.empty() && notFound == 0))
            return ecNoRun;
        return result.Errors > 0 ? ecErrors : ecOk;
    } catch (const sl::EOleSysError& e) {
        FHost.LogLine(0, "  *** " + std::string(e.what()));
        return ecNoRun;
    }
}

} // namespace gadgetsave
