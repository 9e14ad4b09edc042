// Entry point of LumoInstaller.exe. The command line is not read.
#include <windows.h>

#include "InstallFileSystem.h"
#include "Program.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return lumo::RunProgram(lumo::ProgramServices{lumo::SystemInstallEnvironment()});
}
