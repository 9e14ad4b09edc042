#!/usr/bin/env python3
"""Checks that a script pack has the shape of the real Lumo pack, property by property, from its bytes.

    check_sample_pack.py ARCHIVE

Prints every property that does not hold and exits 1; prints one line and exits 0 when all hold.
"""

import collections
import datetime
import sys
import zlib

import ziptree

ARCHIVE_SIZE = 45_941_921
DIRECTORY_OFFSET = 45_293_033
DIRECTORY_SIZE = 648_866
ENTRIES = 4385
DIRECTORIES = 214
FILES = 4171
EMPTY_DIRECTORIES = 7
UNCOMPRESSED = 149_315_116
COMPRESSED = 44_872_187
LARGEST = 9_568_594
BIG_TXT = 7_245_517
MAIN_SCRIPT = 1_503_248
DLL_SIZE = 425_472
DEFLATED = 4108
STORED_FILES = {"png": 29, "gif": 25, "ymap": 7, "txt": 2}
EXTENSIONS = {
    "xml": 3553,
    "json": 198,
    "png": 150,
    "ini": 81,
    "jpg": 63,
    "lua": 56,
    "txt": 27,
    "gif": 25,
    "ymap": 13,
    "wav": 3,
    "dll": 1,
    "ytd": 1,
}
EARLIEST = datetime.datetime(2016, 1, 13, 9, 33, 20)
LATEST = datetime.datetime(2023, 4, 11, 23, 2, 2)
# NTFS times are UTC; the DOS times are the same instants in the packer's UTC+8, cut to even seconds.
UTC_OFFSET = datetime.timedelta(hours=8)
NTFS_RANGE = (datetime.datetime(2016, 1, 1), datetime.datetime(2023, 4, 12))
FILETIME_EPOCH = datetime.datetime(1601, 1, 1)
TICKS = 10_000_000
NTFS_ID = 0x000A
FORBIDDEN = set('<>:"|?*\\')
DEVICES = {"CON", "PRN", "AUX", "NUL"} | {"COM%d" % i for i in range(1, 10)} | {"LPT%d" % i for i in range(1, 10)}


class Check:
    def __init__(self, path):
        self.path = path
        self.failures = collections.OrderedDict()

    def expect(self, prop, ok, detail=""):
        """Records a failed property; many failures of one property keep their first few details."""
        if not ok:
            self.failures.setdefault(prop, []).append(detail)
        return ok

    def equal(self, prop, got, want):
        return self.expect(prop, got == want, "got %r, want %r" % (got, want))

    def report(self):
        for prop, details in self.failures.items():
            shown = [d for d in details[:5] if d]
            more = " (and %d more)" % (len(details) - 5) if len(details) > 5 else ""
            print("FAIL %s%s%s" % (prop, ": " + "; ".join(shown) if shown else "", more))
        return 1 if self.failures else 0


def ext_of(entry):
    last = entry.name.rstrip("/").rsplit("/", 1)[-1]
    return last.rsplit(".", 1)[-1].lower() if "." in last and not entry.is_dir else ""


def parent_of(name):
    cut = name.rstrip("/").rfind("/")
    return name[: cut + 1] if cut >= 0 else ""


def dos_datetime(entry):
    d, t = entry.dos_date, entry.dos_time
    try:
        return datetime.datetime(1980 + (d >> 9), (d >> 5) & 15, d & 31, t >> 11, (t >> 5) & 63, (t & 31) * 2)
    except ValueError:
        return None


def ticks(when):
    delta = when - FILETIME_EPOCH
    return (delta.days * 86400 + delta.seconds) * TICKS


def unsafe(name, raw):
    """Why a name would be unsafe to extract on Windows, or None."""
    if any(b < 0x20 or b == 0x7F for b in raw):
        return "control character"
    if b"\\" in raw:
        return "backslash byte"
    if name.startswith("/") or (len(name) > 1 and name[1] == ":"):
        return "absolute"
    parts = name[:-1].split("/") if name.endswith("/") else name.split("/")
    for part in parts:
        if part in ("", ".", ".."):
            return "empty, '.' or '..' component"
        if FORBIDDEN & set(part):
            return "character Windows forbids"
        if part.endswith((" ", ".")):
            return "component ends in a space or a dot"
        if part.split(".")[0].upper() in DEVICES:
            return "device name"
    return None


def check_end_and_directory(c, archive):
    end = archive.end
    c.equal("archive size", archive.size, ARCHIVE_SIZE)
    c.equal("end record is the last 22 bytes", end.offset, archive.size - 22)
    c.equal("end record disk numbers", (end.disk, end.directory_disk), (0, 0))
    c.equal("end record entry counts", (end.entries_on_disk, end.entries_total), (ENTRIES, ENTRIES))
    c.equal("archive comment", end.comment, b"")
    c.equal(
        "central directory offset and size",
        (end.directory_offset, end.directory_size),
        (DIRECTORY_OFFSET, DIRECTORY_SIZE),
    )
    c.equal("central directory ends at the end record", end.directory_offset + end.directory_size, end.offset)
    last = archive.entries[-1]
    c.equal(
        "central directory is parsed to its end",
        last.record_offset + 46 + len(last.raw_name) + len(last.extra) + len(last.comment),
        end.offset,
    )


def check_tree(c, entries):
    dirs = [e for e in entries if e.is_dir]
    files = [e for e in entries if not e.is_dir]
    c.equal("entries", len(entries), ENTRIES)
    c.equal("directory entries", len(dirs), DIRECTORIES)
    c.equal("file entries", len(files), FILES)
    index = {e.name: e.index for e in entries}
    has_content = set()
    for e in entries:
        parent = parent_of(e.name)
        if parent:
            has_content.add(parent)
            c.expect(
                "every folder has its own entry, before everything inside it",
                index.get(parent, ENTRIES) < e.index,
                e.name,
            )
    c.equal("empty directories", sum(1 for d in dirs if d.name not in has_content), EMPTY_DIRECTORIES)
    for d in dirs:
        c.expect(
            "directory entries are empty and stored",
            (d.compressed_size, d.uncompressed_size, d.crc, d.method) == (0, 0, 0, 0),
            d.name,
        )
    exts = collections.Counter(ext_of(f) for f in files)
    c.equal("files by extension", dict(sorted(exts.items())), dict(sorted(EXTENSIONS.items())))


def counts(entries, prefix):
    inside = [e for e in entries if e.name.startswith(prefix)]
    return (
        len(inside),
        sum(1 for e in inside if e.is_dir),
        collections.Counter(ext_of(e) for e in inside if not e.is_dir),
    )


def check_layout(c, entries):
    names = [e.name for e in entries]
    tops = []
    for name in names:
        top = name.split("/")[0] + ("/" if "/" in name else "")
        if not tops or tops[-1] != top:
            tops.append(top)
    c.equal("top-level items in order, each in one run", tops, ["lib/", "LUMOVIP.lua", "LumoLuaScript/"])
    c.equal("first entry", names[0] if names else None, "lib/")

    n, d, exts = counts(entries, "lib/")
    c.equal("lib/ entries, directories, files", (n, d, n - d), (66, 8, 58))
    c.equal("lib/ comes first", all(names[i].startswith("lib/") for i in range(min(66, len(names)))), True)
    direct = [e for e in entries if parent_of(e.name) == "lib/" and not e.is_dir]
    c.equal("lib/ holds one DLL directly", [(ext_of(e), e.uncompressed_size) for e in direct], [("dll", DLL_SIZE)])
    scripts = "lib/LumoSCRIPTS/"
    inside = [e for e in entries if e.name.startswith(scripts) and not e.is_dir]
    c.equal(
        "lib/LumoSCRIPTS/ files by extension",
        dict(collections.Counter(ext_of(e) for e in inside)),
        {"lua": 55, "png": 1, "txt": 1},
    )
    top_lua = sorted(e.name[len(scripts) :] for e in inside if ext_of(e) == "lua" and parent_of(e.name) == scripts)
    c.equal(
        "lib/LumoSCRIPTS/ holds A.lua to Z.lua at its top", top_lua, ["%s.lua" % chr(ord("A") + i) for i in range(26)]
    )
    deeper = [e.name[len(scripts) :] for e in inside if ext_of(e) == "lua" and parent_of(e.name) != scripts]
    c.equal(
        "Lua modules in subfolders, and the subfolders they are in",
        (len(deeper), len({n.split("/")[0] for n in deeper})),
        (29, 4),
    )

    main = [e for e in entries if e.name == "LUMOVIP.lua"]
    c.equal(
        "LUMOVIP.lua is the entry after lib/, a file of its size",
        [(e.index, e.is_dir, e.uncompressed_size) for e in main],
        [(66, False, MAIN_SCRIPT)],
    )

    root = "LumoLuaScript/"
    n, d, _ = counts(entries, root)
    c.equal("LumoLuaScript/ entries, directories, files", (n, d, n - d), (4318, 206, 4112))
    c.equal("LumoLuaScript/ comes last", all(x.startswith(root) for x in names[67:]), True)
    children = [e for e in entries if parent_of(e.name) == root]
    folders = [e.name for e in children if e.is_dir]
    direct = [e for e in children if not e.is_dir]
    c.equal("LumoLuaScript/ folders and files", (len(folders), len(direct)), (20, 8))
    c.equal(
        "LumoLuaScript/ files",
        (sorted(ext_of(e) for e in direct), any(e.name == root + "config.ini" for e in direct)),
        (["ini"] + ["png"] * 6 + ["txt"], True),
    )
    largest = max(entries, key=lambda e: e.uncompressed_size)
    c.expect(
        "the largest entry is a PNG directly in LumoLuaScript/",
        largest in direct and ext_of(largest) == "png",
        largest.name,
    )

    big = {
        "Constructs/": (2520, 178, {"xml": 2034, "json": 197, "png": 109, "ini": 1, "txt": 1}),
        "vehicles/": (1398, 1, {"xml": 1318, "ini": 79}),
        "maps/": (215, 1, {"xml": 201, "ymap": 13}),
    }
    for folder, want in big.items():
        n, d, exts = counts(entries, root + folder)
        c.equal(root + folder + " entries, directories, files by extension", (n, d, dict(exts)), want)

    small = [f for f in folders if f[len(root) :] not in big]
    small_files = [e for e in entries if not e.is_dir and any(e.name.startswith(f) for f in small)]
    exts = collections.Counter(ext_of(e) for e in small_files)
    c.equal(
        "the smaller folders' files by extension",
        dict(sorted(exts.items())),
        dict(sorted({"jpg": 63, "png": 34, "gif": 25, "txt": 24, "wav": 3, "json": 1, "ytd": 1}.items())),
    )
    c.equal(
        "the JPG pictures sit in one folder", len({parent_of(e.name) for e in small_files if ext_of(e) == "jpg"}), 1
    )
    c.expect(
        "a TXT of %d bytes in the smaller folders" % BIG_TXT,
        any(ext_of(e) == "txt" and e.uncompressed_size == BIG_TXT for e in small_files),
    )
    c.equal(
        "smaller folders with no file in them",
        sum(1 for f in small if not any(e.name.startswith(f) for e in small_files)),
        5,
    )


def check_headers(c, entries):
    stored = collections.Counter(ext_of(e) for e in entries if not e.is_dir and e.method == 0)
    c.equal("deflated entries", sum(1 for e in entries if e.method == 8), DEFLATED)
    c.equal("stored files by extension", dict(sorted(stored.items())), dict(sorted(STORED_FILES.items())))
    for e in entries:
        c.expect("methods are stored or deflate", e.method in (0, 8), "%s: %d" % (e.name, e.method))
        c.expect("version made by 0x001F", e.version_made_by == 0x001F, "%s: 0x%04x" % (e.name, e.version_made_by))
        c.expect(
            "version needed 20 deflated, 10 stored",
            e.version_needed == (20 if e.method == 8 else 10),
            "%s: %d" % (e.name, e.version_needed),
        )
        c.expect("general-purpose flags 0", e.flags == 0, "%s: 0x%04x" % (e.name, e.flags))
        c.expect("no entry comments", e.comment == b"", e.name)
        c.expect("disk number 0", e.disk_start == 0, e.name)
        if e.method == 0:
            c.expect("stored entries have equal sizes", e.compressed_size == e.uncompressed_size, e.name)
        when = dos_datetime(e)
        c.expect(
            "DOS times valid and from %s to %s" % (EARLIEST, LATEST),
            when is not None and EARLIEST <= when <= LATEST,
            "%s: %s" % (e.name, when),
        )
        if e.is_dir:
            c.expect("directory attributes 0x10", e.external_attributes == 0x10, e.name)
        else:
            c.expect("file attributes 0x20 or 0x21", e.external_attributes in (0x20, 0x21), e.name)
    files = [e for e in entries if not e.is_dir]
    c.equal("files with the read-only attribute", sum(1 for e in files if e.external_attributes == 0x21), 3)
    c.equal("uncompressed total", sum(e.uncompressed_size for e in entries), UNCOMPRESSED)
    c.equal("compressed total", sum(e.compressed_size for e in entries), COMPRESSED)
    c.equal("largest entry", max(e.uncompressed_size for e in entries), LARGEST)
    c.equal("empty files", [e.name for e in files if e.uncompressed_size == 0], [])


def check_times(c, entry):
    ntfs = entry.fields(NTFS_ID)
    if not c.expect(
        "one NTFS extra field of 32 bytes on every central entry", len(ntfs) == 1 and len(ntfs[0]) == 32, entry.name
    ):
        return
    body = ntfs[0]
    reserved, tag, size = int.from_bytes(body[:4], "little"), *(
        int.from_bytes(body[i : i + 2], "little") for i in (4, 6)
    )
    c.expect("NTFS field: reserved 0, tag 1 of 24 bytes", (reserved, tag, size) == (0, 1, 24), entry.name)
    modified, accessed, created = (int.from_bytes(body[i : i + 8], "little") for i in (8, 16, 24))
    when = dos_datetime(entry)
    if when is not None:
        local = modified + ticks(FILETIME_EPOCH + UTC_OFFSET) - ticks(FILETIME_EPOCH)
        c.expect(
            "NTFS modification time is the DOS time (UTC+8, even seconds)",
            ticks(when) <= local < ticks(when) + 2 * TICKS,
            entry.name,
        )
    low, high = ticks(NTFS_RANGE[0]), ticks(NTFS_RANGE[1])
    c.expect(
        "NTFS times plausible: in range, accessed last",
        all(low <= t < high for t in (modified, accessed, created)) and accessed >= max(modified, created),
        entry.name,
    )


def check_names(c, entries):
    folded = collections.Counter(e.name.rstrip("/").casefold() for e in entries)
    c.equal("names unique ignoring case", [n for n, k in folded.items() if k > 1], [])
    wide = [e for e in entries if not e.raw_name.isascii()]
    c.equal("non-ASCII names", len(wide), 34)
    c.equal(
        "non-ASCII names by folder",
        dict(sorted(collections.Counter(parent_of(e.name) for e in wide).items())),
        {"LumoLuaScript/Constructs/Map/": 1, "LumoLuaScript/maps/": 1, "LumoLuaScript/vehicles/": 32},
    )
    for e in entries:
        reason = unsafe(e.name, e.raw_name)
        c.expect("names safe to extract", reason is None, "%s: %s" % (e.name, reason))
        c.expect("names at most 115 bytes", len(e.raw_name) <= 115, e.name)
        c.expect("names at most 8 components", len(e.name.rstrip("/").split("/")) <= 8, e.name)
        c.expect("no .zip entries", not e.name.rstrip("/").lower().endswith(".zip"), e.name)
        check_times(c, e)
        ids = [fid for fid, _ in e.extra_fields]
        if e.raw_name.isascii():
            c.equal("ASCII names: only the NTFS field in the central entry", ids, [NTFS_ID])
            continue
        c.expect(
            "non-ASCII names: XML files with Chinese characters",
            e.name.endswith(".xml") and any("\u4e00" <= ch <= "\u9fff" for ch in e.name),
            e.name,
        )
        c.expect(
            "non-ASCII names: NTFS and Unicode Path fields in the central entry",
            sorted(ids) == [NTFS_ID, ziptree.UNICODE_PATH_ID],
            e.name,
        )
        try:
            gbk = e.raw_name.decode("gbk")
        except UnicodeDecodeError:
            c.expect("non-ASCII names are GBK", False, repr(e.raw_name))
            continue
        fields = e.fields(ziptree.UNICODE_PATH_ID)
        c.expect(
            "Unicode Path field: version 1, CRC of the GBK name, the GBK name in UTF-8",
            fields == [b"\x01" + zlib.crc32(e.raw_name).to_bytes(4, "little") + gbk.encode("utf-8")],
            gbk,
        )


def check_local_headers_and_data(c, archive):
    expected = 0
    with open(archive.path, "rb") as f:
        for e in archive.entries:
            if not c.expect(
                "local headers contiguous from 0 in central order",
                e.local_offset == expected,
                "%s at %d, want %d" % (e.name, e.local_offset, expected),
            ):
                return
            try:
                local = ziptree.read_local_header(f, e)
            except ziptree.ZipFormatError as error:
                c.expect("local headers readable", False, str(error))
                return
            c.expect(
                "local header agrees with the central entry",
                (
                    local.version_needed,
                    local.flags,
                    local.method,
                    local.dos_time,
                    local.dos_date,
                    local.crc,
                    local.compressed_size,
                    local.uncompressed_size,
                    local.raw_name,
                )
                == (
                    e.version_needed,
                    e.flags,
                    e.method,
                    e.dos_time,
                    e.dos_date,
                    e.crc,
                    e.compressed_size,
                    e.uncompressed_size,
                    e.raw_name,
                ),
                e.name,
            )
            want = e.fields(ziptree.UNICODE_PATH_ID)
            c.expect(
                "local extra: none, or the same Unicode Path field",
                local.extra_fields == [(ziptree.UNICODE_PATH_ID, body) for body in want],
                e.name,
            )
            try:
                got = ziptree.data_crc(f, e, local)
            except ziptree.ZipFormatError as error:
                got = str(error)
            c.expect("data unpacks to its size and CRC-32", got == (e.crc, e.uncompressed_size), e.name)
            expected = local.data_offset + e.compressed_size
    c.equal("central directory directly after the last entry's data", archive.end.directory_offset, expected)


def main(argv):
    if len(argv) != 2:
        print("usage: check_sample_pack.py ARCHIVE", file=sys.stderr)
        return 2
    c = Check(argv[1])
    try:
        archive = ziptree.read_archive(argv[1])
    except (OSError, ziptree.ZipFormatError) as error:
        print("FAIL readable ZIP: %s" % error)
        return 1
    check_end_and_directory(c, archive)
    if archive.entries:
        check_tree(c, archive.entries)
        check_layout(c, archive.entries)
        check_headers(c, archive.entries)
        check_names(c, archive.entries)
        check_local_headers_and_data(c, archive)
    status = c.report()
    if status == 0:
        print("check_sample_pack: %s has the pack's shape" % argv[1])
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
