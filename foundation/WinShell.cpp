#include "foundation/WinShell.h"

#include "platform/UserDirs.h"

#include <cstdlib>

namespace sl {

namespace {

std::string EnvFolder(const char* name) {
    const char* v = std::getenv(name);
    std::string path = v ? v : "";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

} // namespace

std::string GetKnownFolder(TKnownFolder folder) {
    switch (folder) {
    case TKnownFolder::Desktop:
        return XdgUserDir("DESKTOP");
    case TKnownFolder::Documents:
        return XdgUserDir("DOCUMENTS");
    case TKnownFolder::Downloads:
        return XdgUserDir("DOWNLOAD");
    case TKnownFolder::Music:
        return XdgUserDir("MUSIC");
    case TKnownFolder::Pictures:
        return XdgUserDir("PICTURES");
    case TKnownFolder::Videos:
        return XdgUserDir("VIDEOS");
    case TKnownFolder::Templates:
        return XdgUserDir("TEMPLATES");
    case TKnownFolder::Public:
        return XdgUserDir("PUBLICSHARE");
    case TKnownFolder::Profile:
        return HomeDir();
    case TKnownFolder::Favorites:
        return {};
    case TKnownFolder::RoamingAppData:
        return XdgConfigHome();
    case TKnownFolder::LocalAppData:
        return XdgDataHome();
    case TKnownFolder::ProgramData:
        return XdgConfigDirs().front();
    case TKnownFolder::ProgramFiles:
    case TKnownFolder::ProgramFilesX86:
        return "/opt";
    case TKnownFolder::ProgramFilesCommon:
    case TKnownFolder::ProgramFilesCommonX86:
        return "/usr/share";
    case TKnownFolder::Startup:
        return XdgConfigHome() + "/autostart";
    case TKnownFolder::CommonStartup:
        return XdgConfigDirs().front() + "/autostart";
    case TKnownFolder::Programs:
        return XdgDataHome() + "/applications";
    case TKnownFolder::Windows:
        return "/usr";
    case TKnownFolder::System:
        return "/usr/bin";
    }
    return {};
}

std::string GetShellFolder(int csidl) {
    switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return GetKnownFolder(TKnownFolder::Desktop);
    case CSIDL_PROGRAMS:
        return GetKnownFolder(TKnownFolder::Programs);
    case CSIDL_PERSONAL:
        return GetKnownFolder(TKnownFolder::Documents);
    case CSIDL_FAVORITES:
        return GetKnownFolder(TKnownFolder::Favorites);
    case CSIDL_STARTUP:
        return GetKnownFolder(TKnownFolder::Startup);
    case CSIDL_MYMUSIC:
        return GetKnownFolder(TKnownFolder::Music);
    case CSIDL_MYVIDEO:
        return GetKnownFolder(TKnownFolder::Videos);
    case CSIDL_TEMPLATES:
        return GetKnownFolder(TKnownFolder::Templates);
    case CSIDL_COMMON_STARTUP:
        return GetKnownFolder(TKnownFolder::CommonStartup);
    case CSIDL_APPDATA:
        return GetKnownFolder(TKnownFolder::RoamingAppData);
    case CSIDL_LOCAL_APPDATA:
        return GetKnownFolder(TKnownFolder::LocalAppData);
    case CSIDL_COMMON_APPDATA:
        return GetKnownFolder(TKnownFolder::ProgramData);
    case CSIDL_WINDOWS:
        return GetKnownFolder(TKnownFolder::Windows);
    case CSIDL_SYSTEM:
        return GetKnownFolder(TKnownFolder::System);
    case CSIDL_PROGRAM_FILES:
        return GetKnownFolder(TKnownFolder::ProgramFiles);
    case CSIDL_PROGRAM_FILESX86:
        return GetKnownFolder(TKnownFolder::ProgramFilesX86);
    case CSIDL_PROGRAM_FILES_COMMON:
        return GetKnownFolder(TKnownFolder::ProgramFilesCommon);
    case CSIDL_PROGRAM_FILES_COMMONX86:
        return GetKnownFolder(TKnownFolder::ProgramFilesCommonX86);
    case CSIDL_MYPICTURES:
        return GetKnownFolder(TKnownFolder::Pictures);
    case CSIDL_PROFILE:
        return GetKnownFolder(TKnownFolder::Profile);
    case CSIDL_COMMON_DOCUMENTS:
        return GetKnownFolder(TKnownFolder::Public);
    default:
        return {};
    }
}

std::string GetProgramFilesDir(int kind) {
    static constexpr const char* kVariables[] = {nullptr,
                                                 nullptr,
                                                 "ProgramFiles(x86)",
                                                 "CommonProgramFiles(x86)",
                                                 "ProgramW6432",
                                                 "CommonProgramW6432"};
    if (kind < 0 || kind > 5)
        return {};
    if (kVariables[kind]) {
        std::string path = EnvFolder(kVariables[kind]);
        if (!path.empty())
            return path;
    }
    static constexpr TKnownFolder kFolders[] = {
        TKnownFolder::ProgramFiles,    TKnownFolder::ProgramFilesCommon,
        TKnownFolder::ProgramFilesX86, TKnownFolder::ProgramFilesCommonX86,
        TKnownFolder::ProgramFiles,    TKnownFolder::ProgramFilesCommon};
    return GetKnownFolder(kFolders[kind]);
}

std::string GetPersonalDir() {
    return GetKnownFolder(TKnownFolder::Documents);
}

std::string GetAppDataDir() {
    return GetKnownFolder(TKnownFolder::RoamingAppData);
}

} // namespace sl
