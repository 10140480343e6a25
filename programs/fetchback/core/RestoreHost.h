#pragma once
// What a restore run needs from whoever drives it: the window, the test host or the
// command-line driver. The run calls these on the thread that started it, never on an
// engine thread, so a host needs no locking of its own. The run never blocks on a person
// except through AskPassword and Confirm.

#include <cstdint>
#include <string>
#include <vector>

namespace fetchback {

enum class TPasswordResult { prOk, prSkip, prCancel };

struct TPasswordAnswer {
    TPasswordResult Result = TPasswordResult::prCancel;
    std::string Password; // with prOk; may be empty
};

// The yes/no questions of a run.
enum class TConfirmKind {
    ckCreateTarget,   // "Destination directory not found - create?"
    ckTargetNotEmpty, // "Destination directory not empty - start restore anyway?"
    ckStartRestore,   // "... found - start restore?"
};

// The message boxes of a run.
enum class TMessageKind { mkInformation, mkWarning, mkError };

// What the progress display shows. A report carries only what changed.
struct TProgressInfo {
    enum TKind {
        pkFileName, // the file now restored (Text, already shortened for display)
        pkPercent,  // the progress bar of the running file (Percent, 0 to 100)
        pkCount,    // the count label (Text)
        pkStatus,   // a status line of a scan (Text)
    };
    TKind Kind = pkPercent;
    std::string Text;
    int Percent = 0;
};

// The status window of a scan (an archive load, a schedule scan); every method may be
// left as it is.
class IScanStatus {
public:
    virtual ~IScanStatus() = default;
    virtual void Open(const std::string& title) { (void)title; }
    virtual void SetText(const std::string& text) { (void)text; } // "File: ..." "Directory: ..."
    virtual void SetInfo(const std::string& text) { (void)text; } // the information line
    virtual bool Cancelled() { return false; }                    // its Cancel button
    virtual void Close() {}
};

class IRestoreHost {
public:
    virtual ~IRestoreHost() = default;
    // The password question; prompt is formatted already, name is the file it is for.
    virtual TPasswordAnswer AskPassword(const std::string& prompt, const std::string& name,
                                        bool allowSkip) = 0;
    virtual bool Confirm(TConfirmKind kind, const std::string& text) = 0;
    virtual void ShowMessage(TMessageKind kind, const std::string& text) = 0;
    // The summary of a run with errors: a text and the error lines behind it.
    virtual void ShowDetails(const std::string& text, const std::vector<std::string>& details) = 0;
    virtual void Progress(const TProgressInfo& info) = 0;
    // Each log line as it is written.
    virtual void LogLine(const std::string& line) = 0;
    // Called every few milliseconds while the run waits for the engine: a window
    // processes its events here.
    virtual void Pump() = 0;
    virtual bool Paused() const = 0;
    virtual bool Stopped() const = 0;
};

} // namespace fetchback
