// Entry point of LumoInstaller.exe. The command line is not read.
#include <windows.h>

#include "Program.h"
#include "run/InstallEnvironment.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return lumo::RunProgram(lumo::ProgramServices{lumo::SystemInstallEnvironment()});
}
