#!/usr/bin/env python3
"""The PE reader and the binder on images put together here byte by byte: what they read back, and how
they refuse images whose structures point outside the file."""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

import peimage

HERE = os.path.dirname(os.path.abspath(__file__))

BINDER = os.path.join(os.path.dirname(HERE), "bind-imports")
IMAGE_BASE = 0x400000
SECTION_RVA = 0x1000
SECTION_OFFSET = 0x400


class Image:
    """A minimal PE image: one section holding the import directory, and optionally a COFF symbol table.

    dlls is [(name, [function name or ordinal, ...])]; names_from_iat lists DLLs whose descriptor has no
    lookup table, as some linkers write them. Records where things went (rva, offsets) for the tests."""

    def __init__(self, dlls, plus=False, names_from_iat=(), symbols=()):
        thunk = 8 if plus else 4
        self.thunk = thunk
        self.slots = {}
        body = bytearray()
        descriptors_at = 0
        body += bytes(20 * (len(dlls) + 1))
        tables = []
        for name, entries in dlls:
            lookup_at = len(body)
            body += bytes(thunk * (len(entries) + 1))
            iat_at = len(body)
            body += bytes(thunk * (len(entries) + 1))
            tables.append((name, entries, lookup_at, iat_at))
        self.descriptor_offsets = []
        for i, (name, entries, lookup_at, iat_at) in enumerate(tables):
            name_at = len(body)
            body += name.encode() + b"\0"
            for j, entry in enumerate(entries):
                if isinstance(entry, int):
                    value = (1 << (8 * thunk - 1)) | entry
                else:
                    value = SECTION_RVA + len(body)
                    body += struct.pack("<H", j + 7) + entry.encode() + b"\0"
                    if len(body) % 2:
                        body += b"\0"
                for table in (lookup_at, iat_at):
                    body[table + thunk * j : table + thunk * (j + 1)] = value.to_bytes(thunk, "little")
                self.slots[(name, entry)] = SECTION_RVA + iat_at + thunk * j
            lookup = 0 if name in names_from_iat else SECTION_RVA + lookup_at
            struct.pack_into(
                "<IIIII", body, descriptors_at + 20 * i, lookup, 0, 0, SECTION_RVA + name_at, SECTION_RVA + iat_at
            )
            self.descriptor_offsets.append(SECTION_OFFSET + descriptors_at + 20 * i)
        self.section_size = len(body)

        optional_size = 240 if plus else 224
        self.pe_offset = 0x80
        self.optional_offset = self.pe_offset + 24
        self.section_table_offset = self.optional_offset + optional_size
        data = bytearray(SECTION_OFFSET)
        data[0:2] = b"MZ"
        struct.pack_into("<I", data, 0x3C, self.pe_offset)
        data[self.pe_offset : self.pe_offset + 4] = b"PE\0\0"
        if plus:
            struct.pack_into("<HQ", data, self.optional_offset, 0x20B, 0)
            struct.pack_into("<Q", data, self.optional_offset + 24, IMAGE_BASE)
            struct.pack_into("<I", data, self.optional_offset + 108, 16)
            directories = self.optional_offset + 112
        else:
            struct.pack_into("<H", data, self.optional_offset, 0x10B)
            struct.pack_into("<I", data, self.optional_offset + 28, IMAGE_BASE)
            struct.pack_into("<I", data, self.optional_offset + 92, 16)
            directories = self.optional_offset + 96
        self.import_directory_offset = directories + 8
        struct.pack_into("<II", data, self.import_directory_offset, SECTION_RVA, 20 * (len(dlls) + 1))
        struct.pack_into(
            "<8sIIII", data, self.section_table_offset, b".idata", len(body), SECTION_RVA, len(body), SECTION_OFFSET
        )
        data += body

        # Symbols: (name, section number, value, aux records).
        symbol_offset = len(data) if symbols else 0
        strings = bytearray(4)
        for name, section, value, aux in symbols:
            raw = name.encode()
            if len(raw) <= 8:
                field = raw.ljust(8, b"\0")
            else:
                field = struct.pack("<II", 0, len(strings))
                strings += raw + b"\0"
            data += struct.pack("<8sIhHBB", field, value, section, 0, 2, aux) + bytes(18 * aux)
        struct.pack_into("<I", strings, 0, len(strings))
        if symbols:
            data += strings
        count = sum(1 + aux for _, _, _, aux in symbols)
        struct.pack_into(
            "<HHIIIHH",
            data,
            self.pe_offset + 4,
            0x8664 if plus else 0x14C,
            1,
            0,
            symbol_offset,
            count,
            optional_size,
            0x102,
        )
        self.symbol_offset = symbol_offset
        self.data = bytes(data)

    def with_bytes(self, offset, new):
        return self.data[:offset] + new + self.data[offset + len(new) :]


def imports_of(data):
    return [
        (dll.name, [(i.name, i.ordinal, i.hint, i.slot_rva) for i in dll.imports])
        for dll in peimage.PeImage(data).imports()
    ]


class Reading(unittest.TestCase):
    def test_import_directory_of_both_formats(self):
        dlls = [
            ("USER32.dll", ["MessageBoxW", "GetDC"]),
            ("ws2_32.dll", [301, "connect"]),
            ("KERNEL32.dll", ["ExitProcess"]),
        ]
        for plus in (False, True):
            for names_from_iat in ((), ("USER32.dll",)):
                with self.subTest(plus=plus, names_from_iat=names_from_iat):
                    image = Image(dlls, plus=plus, names_from_iat=names_from_iat)
                    pe = peimage.PeImage(image.data)
                    self.assertEqual(pe.image_base, IMAGE_BASE)
                    self.assertEqual(pe.thunk_size, 8 if plus else 4)
                    expected = []
                    for name, entries in dlls:
                        expected.append(
                            (
                                name,
                                [
                                    (None, e, None, image.slots[(name, e)])
                                    if isinstance(e, int)
                                    else (e, None, j + 7, image.slots[(name, e)])
                                    for j, e in enumerate(entries)
                                ],
                            )
                        )
                    self.assertEqual(imports_of(image.data), expected)

    def test_no_import_directory(self):
        image = Image([("KERNEL32.dll", ["ExitProcess"])])
        data = image.with_bytes(image.import_directory_offset, bytes(8))
        self.assertEqual(peimage.PeImage(data).imports(), [])

    def test_symbols_by_address(self):
        symbols = [
            ("short", 1, 0x10, 0),
            ("__imp__MessageBoxW@16", 1, 0x24, 1),
            ("absolute", -1, 5, 0),
            ("undefined", 0, 0, 0),
            ("after_aux_record_with_a_long_name", 1, 0x30, 0),
        ]
        pe = peimage.PeImage(Image([("USER32.dll", ["GetDC"])], symbols=symbols).data)
        self.assertEqual(
            pe.symbols(),
            {
                "short": IMAGE_BASE + SECTION_RVA + 0x10,
                "__imp__MessageBoxW@16": IMAGE_BASE + SECTION_RVA + 0x24,
                "after_aux_record_with_a_long_name": IMAGE_BASE + SECTION_RVA + 0x30,
            },
        )
        self.assertEqual(peimage.PeImage(Image([("USER32.dll", ["GetDC"])]).data).symbols(), {})

    def test_damaged_images_are_refused(self):
        image = Image(
            [("USER32.dll", ["MessageBoxW"]), ("KERNEL32.dll", ["ExitProcess"])],
            symbols=[("a_name_longer_than_eight", 1, 0, 0)],
        )
        descriptor = image.descriptor_offsets[0]
        end_of_section = SECTION_RVA + image.section_size
        # The last two bytes of the section made text, and the first DLL's name pointed at them.
        tail = SECTION_OFFSET + image.section_size - 2
        unterminated_tail = image.with_bytes(descriptor + 12, struct.pack("<I", end_of_section - 2))
        unterminated_tail = unterminated_tail[:tail] + b"xx" + unterminated_tail[tail + 2 :]
        cases = [
            ("not an executable", b"#!/bin/sh\n" + image.data[10:], "no MZ header"),
            ("PE header past the end", image.with_bytes(0x3C, struct.pack("<I", len(image.data))), "past the end"),
            ("no PE signature", image.with_bytes(image.pe_offset, b"NE\0\0"), "no PE signature"),
            ("unknown optional header", image.with_bytes(image.optional_offset, struct.pack("<H", 0x107)), "magic"),
            (
                "too many data directories",
                image.with_bytes(image.optional_offset + 92, struct.pack("<I", 40)),
                "past the optional header",
            ),
            (
                "import directory outside every section",
                image.with_bytes(image.import_directory_offset, struct.pack("<I", 0x9000)),
                "in no section",
            ),
            (
                "DLL name outside the section",
                image.with_bytes(descriptor + 12, struct.pack("<I", end_of_section + 0x100)),
                "in no section",
            ),
            ("descriptor without an address table", image.with_bytes(descriptor + 16, bytes(4)), "no name or no"),
            ("DLL name running off the section", unterminated_tail, "in no section"),
            ("section cut short", image.data[: SECTION_OFFSET + 24], "past the end|no end"),
            (
                "symbol name outside the string table",
                image.with_bytes(image.symbol_offset + 4, struct.pack("<I", 0x7000)),
                "string table",
            ),
        ]
        for what, data, message in cases:
            with self.subTest(what):
                with self.assertRaisesRegex(peimage.PeError, message):
                    pe = peimage.PeImage(data)
                    pe.imports()
                    pe.symbols()


class Binding(unittest.TestCase):
    def bind(self, image, keep="kernel32.dll,msvcrt.dll"):
        with tempfile.TemporaryDirectory() as folder:
            program = os.path.join(folder, "scan.exe")
            with open(program, "wb") as f:
                f.write(image.data)
            out = os.path.join(folder, "BoundImports.cpp")
            done = subprocess.run(
                [sys.executable, BINDER, "--program", program, "--keep", keep, "--out", out],
                capture_output=True,
                text=True,
            )
            text = None
            if os.path.exists(out):
                with open(out) as f:
                    text = f.read()
        return done, text

    @staticmethod
    def imp(image, dll, function, symbol):
        return (symbol, 1, image.slots[(dll, function)] - SECTION_RVA, 0)

    def test_each_slot_gets_the_symbol_at_its_address(self):
        dlls = [("USER32.dll", ["MessageBoxW", "GetDC"]), ("KERNEL32.dll", ["ExitProcess"]), ("gdi32.dll", ["BitBlt"])]
        layout = Image(dlls)
        # Listed out of address order, with a kept DLL's symbol and one that is no slot at all.
        symbols = [
            self.imp(layout, "gdi32.dll", "BitBlt", "__imp__BitBlt@36"),
            self.imp(layout, "USER32.dll", "GetDC", "__imp__GetDC@4"),
            self.imp(layout, "KERNEL32.dll", "ExitProcess", "__imp__ExitProcess@4"),
            self.imp(layout, "USER32.dll", "MessageBoxW", "__imp__MessageBoxW@16"),
            ("__imp___iob", 1, 2, 0),
        ]
        done, text = self.bind(Image(dlls, symbols=symbols))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn('void* lumo_bound_slot_0 __asm__("__imp__MessageBoxW@16") = nullptr;', text)
        self.assertIn('void* lumo_bound_slot_1 __asm__("__imp__GetDC@4") = nullptr;', text)
        self.assertIn('void* lumo_bound_slot_2 __asm__("__imp__BitBlt@36") = nullptr;', text)
        self.assertIn('const wchar_t* const kBoundDlls[] = {L"gdi32.dll", L"user32.dll"};', text)
        self.assertIn('{&lumo_bound_slot_0, 1, "MessageBoxW"},', text)
        self.assertIn('{&lumo_bound_slot_1, 1, "GetDC"},', text)
        self.assertIn('{&lumo_bound_slot_2, 0, "BitBlt"},', text)
        self.assertIn("kBoundImportCount = 3;", text)
        self.assertNotIn("ExitProcess", text)

    def test_refusals(self):
        dlls = [("USER32.dll", ["MessageBoxW", 12]), ("KERNEL32.dll", ["ExitProcess"])]
        layout = Image(dlls)
        user_symbol = self.imp(layout, "USER32.dll", "MessageBoxW", "__imp__MessageBoxW@16")
        only_named = [("USER32.dll", ["MessageBoxW"]), ("KERNEL32.dll", ["ExitProcess"])]
        cases = [
            ("an import by ordinal", Image(dlls, symbols=[user_symbol]), "kernel32.dll", "by ordinal"),
            ("a stripped first link", Image(only_named), "kernel32.dll", "symbol table"),
            (
                "a slot without its symbol",
                Image(only_named, symbols=[self.imp(Image(only_named), "KERNEL32.dll", "ExitProcess", "__imp_x")]),
                "kernel32.dll",
                "no symbol for the slot of USER32.dll!MessageBoxW",
            ),
            (
                "nothing to bind",
                Image([("KERNEL32.dll", ["ExitProcess"])], symbols=[("__imp_x", 1, 0, 0)]),
                "kernel32.dll",
                "nothing to bind",
            ),
            ("not an image", None, "kernel32.dll", "no MZ header"),
        ]
        for what, image, keep, message in cases:
            with self.subTest(what):
                if image is None:
                    image = Image(only_named)
                    image.data = b"\0" * 64
                done, text = self.bind(image, keep)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stderr)
                self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
