// The command line: drives to mount, scripted keys, headless runs, the command tail.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/dos/dos_services.h"
#include "host/dos/mounts.h"
#include "host/linux/key_script.h"

namespace zv::host {

inline constexpr const char* kProgramName = "zanthorvexillian";
inline constexpr const char* kVersion = ZV_VERSION;   // the project version in CMake
inline constexpr uint8_t kWorkingDirectoryDrive = 2;  // C:
inline constexpr uint8_t kDemoDrive = 3;              // D:

// How drives are made; the tests hand in their own.
struct Mounters {
    std::function<MountResult(const std::string& path)> directory;
    std::function<MountResult(const std::string& path, int partition)> image;
    std::function<MountResult()> demo;
};
Mounters standard_mounters();

struct RunSettings {
    std::vector<ScriptedKey> keys;
    bool headless = false;
    std::string screen_file;  // with headless; empty for none
    std::vector<std::string> tail_words;
};

enum class OptionsAction { Run, Help, Version, Fail };

struct ParsedOptions {
    OptionsAction action = OptionsAction::Run;
    DriveTable drives;
    RunSettings settings;
    // With Fail: the line for standard error without the program name, such as
    // "--mount D=disk.img: no FAT volume found", and the status to exit with.
    std::string error;
    int status = 0;
};

// `arguments` without the program name. Drive C: is `working_directory`. Nothing is
// mounted when the command line asks for --help or --version, or has a syntax fault.
ParsedOptions parse_options(const std::vector<std::string>& arguments, const Mounters& mounters,
                            const std::string& working_directory);

std::string usage_text();
std::string version_text();

}  // namespace zv::host
