// The program's imports of DLLs other than kernel32 and msvcrt, filled by the program itself at start
// (bind-imports writes the table). Until then those DLLs are not loaded at all, so neither they
// nor the DLLs they import can be picked up from the program's folder.
#pragma once

#include <cstddef>

namespace lumo {

struct BoundImport {
    void** slot;
    std::size_t dll;   // index into kBoundDlls
    const char* name;  // the export's name
};

extern const wchar_t* const kBoundDlls[];
extern const std::size_t kBoundDllCount;
extern const BoundImport kBoundImports[];
extern const std::size_t kBoundImportCount;

}  // namespace lumo
