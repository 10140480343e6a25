#pragma once
// What Timewright's core tests share: a host that records its boxes and answers from a
// script, a settings file written as the tests need it, and a launcher that records the
// words instead of starting anything.
#include "programs/timewright/core/Timewright.h"
#include "support/TestSupport.h"

#include "foundation/IniFileUtils.h"

#include <deque>
#include <string>
#include <vector>

namespace twtest {

class ScriptedHost : public timewright::ITimewrightHost {
public:
    void InfoBox(const std::string& text, int seconds) override {
        Calls.push_back("info " + std::to_string(seconds) + ": " + text);
    }
    void ErrorBox(const std::string& text) override { Calls.push_back("error: " + text); }
    bool Confirm(const std::string& text) override {
        Calls.push_back("confirm: " + text);
        const bool answer = !Answers.empty() && Answers.front();
        if (!Answers.empty())
            Answers.pop_front();
        return answer;
    }
    void Pump() override {
        if (OnPump)
            OnPump();
    }

    std::vector<std::string> Calls;
    std::deque<bool> Answers;
    std::function<void()> OnPump;
};

// One schedule's keys as the settings file holds them.
struct TSchedKeys {
    std::string Name;
    std::string Task;
    int Cycles = 2;
    int Steps = 7;
    int FirstDay = 1;
    bool Diff = true;
    int NextCycle = 0;
    int LastFull = 0;
    int LastDay = 0;
    bool Silent = false;
};

inline void WriteSettings(const std::string& iniName, const std::vector<TSchedKeys>& schedules) {
    sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForWrite, true);
    ini.WriteInteger("Config", "Count", static_cast<int>(schedules.size()));
    for (size_t i = 0; i < schedules.size(); ++i) {
        const TSchedKeys& k = schedules[i];
        const std::string section = (i < 10 ? "Sched0" : "Sched") + std::to_string(i);
        ini.WriteString(section, "Name", k.Name);
        ini.WriteString(section, "Task", k.Task);
        ini.WriteInteger(section, "Cycles", k.Cycles);
        ini.WriteInteger(section, "Steps", k.Steps);
        ini.WriteInteger(section, "FirstDay", k.FirstDay);
        ini.WriteBool(section, "Differential", k.Diff);
        ini.WriteInteger(section, "NextCycle", k.NextCycle);
        ini.WriteInteger(section, "LastFull", k.LastFull);
        ini.WriteInteger(section, "LastDay", k.LastDay);
        ini.WriteBool(section, "Silent", k.Silent);
    }
    ini.Save();
}

inline std::string ReadKey(const std::string& iniName, const std::string& section,
                           const std::string& key) {
    const sl::TUnicodeIniFile ini(iniName, sl::TUnicodeIniFile::ForRead);
    return ini.ReadString(section, key, "<missing>");
}

// The three keys of the rotation's state: "NextCycle LastFull LastDay".
inline std::string StateKeys(const std::string& iniName, const std::string& section) {
    return ReadKey(iniName, section, "NextCycle") + " " + ReadKey(iniName, section, "LastFull") +
           " " + ReadKey(iniName, section, "LastDay");
}

} // namespace twtest
