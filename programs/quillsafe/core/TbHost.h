#pragma once
// What Quillsafe's runs need from whoever drives them: the window, the command-line
// driver or a test. The core calls these on its own thread; only they may wait for a
// person.

#include <string>
#include <vector>

namespace quillsafe {

class TProfileList;

// A choice dialog: a title, a text, buttons named by the caller and an optional check
// box.
struct TChoice {
    std::string Title;
    std::string Text;
    std::vector<std::string> Buttons;
    std::string CheckText; // empty: no check box
    bool Checked = false;
    int Focus = 0; // the button that has the focus first
};
struct TChoiceAnswer {
    int Button = -1; // index of the button; -1 for Cancel
    bool Checked = false;
};

class ITbHost {
public:
    virtual ~ITbHost() = default;
    // Every error of a run. Unattended without a display it must not wait.
    virtual void ReportError(const std::string& text) = 0;
    virtual void Information(const std::string& text) = 0;
    // A yes/no question: true for Yes.
    virtual bool Confirm(const std::string& text) = 0;
    virtual TChoiceAnswer Choose(const TChoice& choice) = 0;
    // The directory browser: title, the folder it starts in and the top it offers; true
    // with the chosen folder, false when cancelled.
    virtual bool BrowseFolder(const std::string& title, const std::string& start,
                              const std::string& home, std::string& folder) = 0;
    // The profile selection among two or more profiles; name is the preselected one and
    // comes back chosen. False when cancelled.
    virtual bool ChooseProfile(const TProfileList& list, std::string& name) = 0;
    // Lets the window breathe while the main program runs.
    virtual void Pump() = 0;
};

} // namespace quillsafe
