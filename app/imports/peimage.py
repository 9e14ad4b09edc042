"""Reads what the binder and the import checks need from a Windows executable (PE32 or PE32+): its
sections, its import directory and its COFF symbol table. Python standard library only, so that no
tool's text output has to be parsed.

    peimage.py PROGRAM.exe...    prints each program's imports, one DLL per line with its functions
"""

import struct
import sys

IMPORT_DIRECTORY = 1  # index in the optional header's data directories
PE32_MAGIC, PE32PLUS_MAGIC = 0x10B, 0x20B
DESCRIPTOR_SIZE = 20
SYMBOL_SIZE = 18


class PeError(Exception):
    """The file is not a PE image, or one of its structures points outside it."""


class Section:
    def __init__(self, name, virtual_address, virtual_size, raw_offset, raw_size):
        self.name = name
        self.virtual_address = virtual_address
        self.virtual_size = virtual_size
        self.raw_offset = raw_offset
        self.raw_size = raw_size


class Import:
    """One imported function: the address of its slot in the import address table, and its name (None
    when imported by ordinal only)."""

    def __init__(self, slot_rva, name, hint, ordinal):
        self.slot_rva = slot_rva
        self.name = name
        self.hint = hint
        self.ordinal = ordinal


class ImportedDll:
    def __init__(self, name, imports):
        self.name = name
        self.imports = imports


class PeImage:
    def __init__(self, data):
        self.data = data
        if self._unpack("<H", 0)[0] != 0x5A4D:
            raise PeError("no MZ header")
        pe = self._unpack("<I", 0x3C)[0]
        if self._bytes(pe, 4) != b"PE\0\0":
            raise PeError("no PE signature at 0x%x" % pe)
        (
            self.machine,
            section_count,
            self.timestamp,
            self._symbol_offset,
            self._symbol_count,
            optional_size,
            self.characteristics,
        ) = self._unpack("<HHIIIHH", pe + 4)
        optional = pe + 24
        magic = self._unpack("<H", optional)[0]
        if magic == PE32_MAGIC:
            self.image_base = self._unpack("<I", optional + 28)[0]
            directory_count = self._unpack("<I", optional + 92)[0]
            directories = optional + 96
            self.thunk_size = 4
        elif magic == PE32PLUS_MAGIC:
            self.image_base = self._unpack("<Q", optional + 24)[0]
            directory_count = self._unpack("<I", optional + 108)[0]
            directories = optional + 112
            self.thunk_size = 8
        else:
            raise PeError("unknown optional header magic 0x%x" % magic)
        if directories + 8 * directory_count > optional + optional_size:
            raise PeError("data directories run past the optional header")
        self.directories = [self._unpack("<II", directories + 8 * i) for i in range(directory_count)]
        self.sections = []
        table = optional + optional_size
        for i in range(section_count):
            name, virtual_size, virtual_address, raw_size, raw_offset = self._unpack("<8sIIII", table + 40 * i)
            self.sections.append(
                Section(
                    name.rstrip(b"\0").decode("ascii", "replace"), virtual_address, virtual_size, raw_offset, raw_size
                )
            )

    # Reading the file and mapping virtual addresses to it.

    def _bytes(self, offset, size):
        if offset < 0 or offset + size > len(self.data):
            raise PeError(
                "read of %d bytes at 0x%x past the end of the file (%d bytes)" % (size, offset, len(self.data))
            )
        return self.data[offset : offset + size]

    def _unpack(self, fmt, offset):
        return struct.unpack(fmt, self._bytes(offset, struct.calcsize(fmt)))

    def offset(self, rva, size=1):
        """The file offset of size bytes at a relative virtual address, all in one section's file data."""
        for s in self.sections:
            # Past its virtual size a section's file data is only alignment padding.
            in_file = min(s.raw_size, s.virtual_size) if s.virtual_size else s.raw_size
            if s.virtual_address <= rva and rva + size <= s.virtual_address + in_file:
                return s.raw_offset + rva - s.virtual_address
        raise PeError("address 0x%x (%d bytes) lies in no section's file data" % (rva, size))

    def read(self, rva, size):
        return self._bytes(self.offset(rva, size), size)

    def string(self, rva, limit=4096):
        start = self.offset(rva)
        end = self.data.find(b"\0", start, start + limit)
        if end < 0:
            raise PeError("string at 0x%x has no end" % rva)
        self.offset(rva, end - start + 1)  # the whole string, terminator included, inside one section
        return self.data[start:end].decode("ascii")

    # The import directory.

    def imports(self):
        """The DLLs the loader resolves, in table order, each with its functions in slot order."""
        if len(self.directories) <= IMPORT_DIRECTORY or self.directories[IMPORT_DIRECTORY][0] == 0:
            return []
        rva = self.directories[IMPORT_DIRECTORY][0]
        dlls = []
        while True:
            lookup, _, _, name_rva, first_thunk = struct.unpack("<IIIII", self.read(rva, DESCRIPTOR_SIZE))
            if (lookup, name_rva, first_thunk) == (0, 0, 0):
                return dlls
            if name_rva == 0 or first_thunk == 0:
                raise PeError("import descriptor at 0x%x has no name or no address table" % rva)
            dlls.append(ImportedDll(self.string(name_rva), self._thunks(lookup or first_thunk, first_thunk)))
            rva += DESCRIPTOR_SIZE

    def _thunks(self, lookup, first_thunk):
        fmt = "<I" if self.thunk_size == 4 else "<Q"
        by_ordinal = 1 << (8 * self.thunk_size - 1)
        result = []
        for i in range(65536):
            (thunk,) = struct.unpack(fmt, self.read(lookup + i * self.thunk_size, self.thunk_size))
            if thunk == 0:
                return result
            slot = first_thunk + i * self.thunk_size
            if thunk & by_ordinal:
                result.append(Import(slot, None, None, thunk & 0xFFFF))
            else:
                hint = struct.unpack("<H", self.read(thunk & 0x7FFFFFFF, 2))[0]
                result.append(Import(slot, self.string((thunk & 0x7FFFFFFF) + 2), hint, None))
        raise PeError("import lookup table at 0x%x has no end" % lookup)

    # The COFF symbol table, which the GNU linker leaves in an image unless it is stripped.

    def symbols(self):
        """{name: virtual address} of the symbols defined in a section."""
        if self._symbol_offset == 0 or self._symbol_count == 0:
            return {}
        strings = self._symbol_offset + SYMBOL_SIZE * self._symbol_count
        strings_size = self._unpack("<I", strings)[0]
        result = {}
        i = 0
        while i < self._symbol_count:
            raw, value, section, _, _, aux = struct.unpack(
                "<8sIhHBB", self._bytes(self._symbol_offset + SYMBOL_SIZE * i, SYMBOL_SIZE)
            )
            if raw[:4] == b"\0\0\0\0":
                at = struct.unpack("<I", raw[4:])[0]
                if not 4 <= at < strings_size:
                    raise PeError("symbol %d names offset %d of a %d-byte string table" % (i, at, strings_size))
                end = self.data.find(b"\0", strings + at, strings + strings_size)
                if end < 0:
                    raise PeError("symbol %d's name has no end" % i)
                name = self.data[strings + at : end]
            else:
                name = raw.rstrip(b"\0")
            if 1 <= section <= len(self.sections):
                result[name.decode("ascii", "replace")] = (
                    self.image_base + self.sections[section - 1].virtual_address + value
                )
            i += 1 + aux
        return result


def load(path):
    with open(path, "rb") as f:
        return PeImage(f.read())


def main(paths):
    for path in paths:
        try:
            image = load(path)
            dlls = image.imports()
        except (OSError, PeError) as e:
            sys.exit("%s: %s" % (path, e))
        print("%s:" % path)
        for dll in dlls:
            names = (i.name if i.name is not None else "#%d" % i.ordinal for i in dll.imports)
            print("  %s: %s" % (dll.name, " ".join(names)))


if __name__ == "__main__":
    main(sys.argv[1:])
