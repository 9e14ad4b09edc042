// lumo-install: the installer's install sequence without its window, for benchmarks and scripting.
//
//   lumo-install PACK.zip
//
// Reads the pack into memory as the program carries it, then writes it into "Stand/Lua Scripts" under the
// application-data folder (on Linux $XDG_DATA_HOME or ~/.local/share), extracts it there and deletes the
// archive file, exactly as the install button does; prints what the window's box would say.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "InstallAction.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: lumo-install PACK.zip\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "lumo-install: cannot read %s\n", argv[1]);
        return 2;
    }
    const std::vector<char> pack((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    lumo::InstallAction action(lumo::SystemFileSystem(),
                               {reinterpret_cast<const std::uint8_t*>(pack.data()), pack.size()});
    const lumo::InstallOutcome outcome = action.Run();
    const lumo::InstallMessage message = action.Describe(outcome);
    std::printf("%s: %s\n", message.caption.c_str(), message.text.c_str());
    return outcome.problem == lumo::InstallProblem::kNone ? 0 : 1;
}
