"""Reads a ZIP's central directory by itself and compares an extracted folder against the archive.

Tests use it to check what the installer wrote: names are taken as stored (GBK bytes, unless the UTF-8
flag or a valid Info-ZIP Unicode Path field says otherwise), and files are compared by size and CRC-32.
Classic ZIP only (no ZIP64), which is all our archives are. `write_archive` makes one as Info-ZIP's zip
does on Linux, with the names, flags and host exactly as asked (through tools/zipformat, the one writer).

    python3 ziptree.py ARCHIVE FOLDER [IGNORED ...]   prints the differences, exits 1 if there are any
    python3 ziptree.py --self-test                    checks this module on small archives it makes
"""

import io
import os
import struct
import sys
import zlib
from dataclasses import dataclass, field

from zipformat import (
    CENTRAL,
    CENTRAL_SIGNATURE,
    END,
    FLAG_UTF8,
    LOCAL,
    LOCAL_SIGNATURE,
    UNICODE_PATH_ID,
    ZIP64_LOCATOR_SIGNATURE,
    ZipWriter,
    block,
)

CHUNK = 1 << 20


class ZipFormatError(ValueError):
    pass


@dataclass
class EndRecord:
    offset: int
    disk: int
    directory_disk: int
    entries_on_disk: int
    entries_total: int
    directory_size: int
    directory_offset: int
    comment: bytes


@dataclass
class Header:
    """What a central record and its local header both hold."""

    version_needed: int
    flags: int
    method: int
    dos_time: int
    dos_date: int
    crc: int
    compressed_size: int
    uncompressed_size: int


@dataclass
class Entry(Header):
    index: int
    record_offset: int  # where its central record starts
    raw_name: bytes
    name: str
    name_source: str  # "utf-8", "unicode-path", "gbk" or "undecodable"
    version_made_by: int
    disk_start: int
    internal_attributes: int
    external_attributes: int
    local_offset: int
    extra: bytes
    extra_fields: list = field(default_factory=list)  # (id, body) pairs in stored order
    comment: bytes = b""

    @property
    def is_dir(self):
        return self.raw_name.endswith(b"/")

    def fields(self, field_id):
        return [body for fid, body in self.extra_fields if fid == field_id]


@dataclass
class LocalHeader(Header):
    offset: int
    raw_name: bytes
    extra: bytes
    extra_fields: list
    data_offset: int


@dataclass
class Archive:
    path: str
    size: int
    end: EndRecord
    entries: list


def parse_extra(data):
    """Splits an extra field into (id, body) blocks; a block running past the end is an error."""
    out = []
    at = 0
    while at < len(data):
        if at + 4 > len(data):
            raise ZipFormatError("extra field ends inside a block header")
        field_id, length = struct.unpack_from("<HH", data, at)
        if at + 4 + length > len(data):
            raise ZipFormatError("extra block 0x%04x runs past the extra field" % field_id)
        out.append((field_id, data[at + 4 : at + 4 + length]))
        at += 4 + length
    return out


def unicode_path(raw_name, extra_fields):
    """The UTF-8 name of a version-1 Unicode Path field whose CRC matches the stored name, else None."""
    for field_id, body in extra_fields:
        if field_id == UNICODE_PATH_ID and len(body) >= 5 and body[0] == 1:
            if struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw_name):
                try:
                    return body[5:].decode("utf-8")
                except UnicodeDecodeError:
                    return None
    return None


def decode_name(raw_name, flags, extra_fields):
    if flags & FLAG_UTF8:
        try:
            return raw_name.decode("utf-8"), "utf-8"
        except UnicodeDecodeError:
            pass
    name = unicode_path(raw_name, extra_fields)
    if name is not None:
        return name, "unicode-path"
    try:
        return raw_name.decode("gbk"), "gbk"
    except UnicodeDecodeError:
        return raw_name.decode("gbk", errors="backslashreplace"), "undecodable"


def _find_end(f, size):
    """The end record nearest the end whose comment reaches the end of the file, else (as ZIP readers
    that scan backwards do) the last complete one."""
    tail_size = min(size, END.size + 0xFFFF)
    f.seek(size - tail_size)
    tail = f.read(tail_size)
    found = None
    at = len(tail) - END.size
    while at >= 0:
        at = tail.rfind(b"PK\x05\x06", 0, at + 4)
        if at < 0:
            break
        fields = END.unpack_from(tail, at)
        if found is None:
            found = at
        if at + END.size + fields[7] == len(tail):
            found = at
            break
        at -= 1
    if found is None:
        raise ZipFormatError("no end-of-central-directory record")
    fields = END.unpack_from(tail, found)
    offset = size - tail_size + found
    if offset >= 20:
        f.seek(offset - 20)
        if struct.unpack("<I", f.read(4))[0] == ZIP64_LOCATOR_SIGNATURE:
            raise ZipFormatError("ZIP64 archives are not supported")
    return EndRecord(offset, *fields[1:7], tail[found + END.size : found + END.size + fields[7]])


def read_archive(path):
    """The end record and every central entry, in central-directory order."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        end = _find_end(f, size)
        if end.directory_offset + end.directory_size > end.offset:
            raise ZipFormatError("central directory runs into the end record")
        f.seek(end.directory_offset)
        directory = f.read(end.directory_size)
    entries = []
    at = 0
    for index in range(end.entries_total):
        if at + CENTRAL.size > len(directory):
            raise ZipFormatError("central entry %d lies outside the central directory" % index)
        fields = CENTRAL.unpack_from(directory, at)
        if fields[0] != CENTRAL_SIGNATURE:
            raise ZipFormatError("central entry %d has no signature" % index)
        made_by, header = fields[1], Header(*fields[2:10])  # the fields its local header repeats
        name_len, extra_len, comment_len, disk, internal, external, local = fields[10:]
        start = at + CENTRAL.size
        stop = start + name_len + extra_len + comment_len
        if stop > len(directory):
            raise ZipFormatError("central entry %d runs past the central directory" % index)
        raw_name = directory[start : start + name_len]
        extra = directory[start + name_len : start + name_len + extra_len]
        extra_fields = parse_extra(extra)
        name, source = decode_name(raw_name, header.flags, extra_fields)
        entries.append(
            Entry(
                **vars(header),
                index=index,
                record_offset=end.directory_offset + at,
                raw_name=raw_name,
                name=name,
                name_source=source,
                version_made_by=made_by,
                disk_start=disk,
                internal_attributes=internal,
                external_attributes=external,
                local_offset=local,
                extra=extra,
                extra_fields=extra_fields,
                comment=directory[start + name_len + extra_len : stop],
            )
        )
        at = stop
    return Archive(path, size, end, entries)


def read_local_header(f, entry):
    f.seek(entry.local_offset)
    head = f.read(LOCAL.size)
    if len(head) < LOCAL.size:
        raise ZipFormatError("local header of %r is cut off" % entry.name)
    fields = LOCAL.unpack(head)
    (sig, *header), (name_len, extra_len) = fields[:9], fields[9:]
    if sig != LOCAL_SIGNATURE:
        raise ZipFormatError("no local header for %r" % entry.name)
    raw_name = f.read(name_len)
    extra = f.read(extra_len)
    if len(raw_name) < name_len or len(extra) < extra_len:
        raise ZipFormatError("local header of %r is cut off" % entry.name)
    data_offset = entry.local_offset + LOCAL.size + name_len + extra_len
    return LocalHeader(
        *header,
        offset=entry.local_offset,
        raw_name=raw_name,
        extra=extra,
        extra_fields=parse_extra(extra),
        data_offset=data_offset,
    )


def data_crc(f, entry, local):
    """CRC-32 and length of the entry's data once unpacked (stored or deflated), from the central sizes."""
    f.seek(local.data_offset)
    left = entry.compressed_size
    crc = 0
    length = 0
    inflater = zlib.decompressobj(-15) if entry.method == 8 else None
    if entry.method not in (0, 8):
        raise ZipFormatError("%r uses method %d" % (entry.name, entry.method))
    while left > 0:
        chunk = f.read(min(CHUNK, left))
        if not chunk:
            raise ZipFormatError("data of %r is cut off" % entry.name)
        left -= len(chunk)
        if inflater is not None:
            chunk = inflater.decompress(chunk)
        crc = zlib.crc32(chunk, crc)
        length += len(chunk)
    if inflater is not None:
        rest = inflater.flush()
        crc = zlib.crc32(rest, crc)
        length += len(rest)
        if not inflater.eof:
            raise ZipFormatError("deflate stream of %r does not end" % entry.name)
        if inflater.unused_data:
            raise ZipFormatError("deflate stream of %r ends before its compressed size" % entry.name)
    return crc, length


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                return crc
            crc = zlib.crc32(chunk, crc)


def unsafe_reason(name):
    """Why an entry name cannot be placed inside a folder, or None."""
    if name.startswith(("/", "\\")) or (len(name) > 1 and name[1] == ":"):
        return "absolute"
    if "\\" in name:
        return "backslash"
    parts = name.rstrip("/").split("/")
    if any(p in ("", ".", "..") for p in parts):
        return "empty, '.' or '..' component"
    return None


def _scan(folder, rel, out):
    with os.scandir(os.path.join(folder, rel) if rel else folder) as it:
        for item in it:
            path = rel + item.name
            if item.is_dir(follow_symlinks=False):
                out[path] = "folder"
                _scan(folder, path + "/", out)
            elif item.is_file(follow_symlinks=False):
                out[path] = "file"
            else:
                out[path] = "other"


def compare_tree(archive_path, folder, ignore=()):
    """Differences between `folder` and the tree the archive describes, as readable lines; [] when equal.

    Every folder (the empty ones too) and every file must be there, files with the archive's size and
    CRC-32, and nothing else. `ignore` holds paths relative to `folder` ("a/b.txt", "logs") that are
    skipped along with everything under them."""
    archive = read_archive(archive_path)
    diffs = []
    wanted = {}  # relative path -> "folder" or the file's Entry
    for entry in archive.entries:
        reason = unsafe_reason(entry.name)
        if reason:
            diffs.append("unsafe entry name (%s): %r" % (reason, entry.name))
            continue
        parts = entry.name.rstrip("/").split("/")
        for i in range(1, len(parts)):
            parent = "/".join(parts[:i])
            if isinstance(wanted.get(parent), Entry):
                diffs.append("archive holds %r both as a file and as a folder" % parent)
            wanted[parent] = "folder"
        path = "/".join(parts)
        kind = "folder" if entry.is_dir else entry
        if path in wanted and (wanted[path] == "folder") != (kind == "folder"):
            diffs.append("archive holds %r both as a file and as a folder" % path)
        wanted[path] = kind
    ignored = tuple(p.strip("/") for p in ignore)

    def is_ignored(path):
        return any(path == p or path.startswith(p + "/") for p in ignored)

    found = {}
    if os.path.isdir(folder):
        _scan(folder, "", found)
    else:
        diffs.append("no folder at %s" % folder)
    for path, want in wanted.items():
        if is_ignored(path):
            continue
        have = found.get(path)
        if want == "folder":
            if have is None:
                diffs.append("missing folder: %s" % path)
            elif have != "folder":
                diffs.append("expected a folder, found a %s: %s" % (have, path))
            continue
        if have is None:
            diffs.append("missing file: %s" % path)
        elif have != "file":
            diffs.append("expected a file, found a %s: %s" % (have, path))
        else:
            disk_path = os.path.join(folder, *path.split("/"))
            size = os.path.getsize(disk_path)
            if size != want.uncompressed_size:
                diffs.append("size of %s: %d on disk, %d in the archive" % (path, size, want.uncompressed_size))
            elif file_crc(disk_path) != want.crc:
                diffs.append(
                    "content of %s differs (CRC-32 %08x on disk, %08x in the archive)"
                    % (path, file_crc(disk_path), want.crc)
                )
    for path in sorted(found):
        if path in wanted or is_ignored(path):
            continue
        parent = path.rsplit("/", 1)[0] if "/" in path else None
        if parent is not None and parent not in wanted and not is_ignored(parent):
            continue  # inside an unexpected folder, which is reported once
        diffs.append("unexpected %s: %s" % (found[path], path))
    return diffs


HOST_UNIX = 3
DOS_TIME, DOS_DATE = 0x6000, 0x5A21  # 12:00 on 1 January 2025: no clock time in what tests make


def write_archive(path, entries, flags=0, host=HOST_UNIX):
    """Writes `entries`, (raw name, bytes or None for a folder) in that order, as a classic ZIP: the names
    exactly as given, every entry with general-purpose `flags` and no extra field, made by `host` with Unix
    modes, files deflated. Python's zipfile would set the UTF-8 flag for a non-ASCII name, and Info-ZIP's zip
    sets it or not depending on the locales the machine has; this does neither."""
    with open(path, "wb") as f:
        writer = ZipWriter(f)
        for raw, data in entries:
            folder = data is None
            mode = 0o40755 if folder else 0o100644
            writer.add(
                raw,
                b"" if folder else data,
                method=0 if folder else 8,
                level=9,
                flags=flags,
                made_by=host << 8 | 30,
                dos_time=DOS_TIME,
                dos_date=DOS_DATE,
                attributes=mode << 16 | (0x10 if folder else 0),
            )
        writer.finish()


# ----------------------------------------------------------------------------------------------
# Self-test on archives made here, byte by byte, so that GBK names and extra fields are as we choose.


def _zip_bytes(items):
    """items: (raw name, data, flags, central extra, local extra). Stored entries only."""
    out = io.BytesIO()
    writer = ZipWriter(out)
    for raw, data, flags, cextra, lextra in items:
        writer.add(
            raw,
            data,
            method=0,
            flags=flags,
            version=10,
            attributes=0x10 if raw.endswith(b"/") else 0x20,
            local_extra=lextra,
            central_extra=cextra,
        )
    writer.finish()
    return out.getvalue()


def _unicode_field(raw, name, crc=None):
    return block(UNICODE_PATH_ID, struct.pack("<BI", 1, zlib.crc32(raw) if crc is None else crc) + name.encode("utf-8"))


def _self_test():
    import tempfile

    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: got %r, want %r" % (what, got, want))

    car = "跑车.xml".encode("gbk")
    names = [
        ("GBK bytes, no field", car, 0, b"", "跑车.xml", "gbk"),
        ("Unicode Path field", car, 0, _unicode_field(car, "赛车.xml"), "赛车.xml", "unicode-path"),
        ("stale Unicode Path field", car, 0, _unicode_field(car, "赛车.xml", crc=1), "跑车.xml", "gbk"),
        ("UTF-8 flag", "跑车.xml".encode("utf-8"), FLAG_UTF8, b"", "跑车.xml", "utf-8"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "names.zip")
        with open(path, "wb") as f:
            f.write(_zip_bytes([(raw, b"x", flags, extra, b"") for _, raw, flags, extra, _, _ in names]))
        for (what, _, _, _, name, source), entry in zip(names, read_archive(path).entries):
            expect(what, (entry.name, entry.name_source), (name, source))

        tree = [
            (b"a/", b""),
            (b"a/empty/", b""),
            (b"a/one.txt", b"one"),
            ("a/车.txt".encode("gbk"), b"two"),
            (b"b.bin", bytes(range(256)) * 10),
        ]
        path = os.path.join(tmp, "tree.zip")
        with open(path, "wb") as f:
            f.write(_zip_bytes([(raw, data, 0, b"", b"") for raw, data in tree]))

        def fresh(name):
            root = os.path.join(tmp, name)
            os.makedirs(os.path.join(root, "a", "empty"))
            for raw, data in tree:
                if not raw.endswith(b"/"):
                    with open(os.path.join(root, *raw.decode("gbk").split("/")), "wb") as out:
                        out.write(data)
            return root

        def write(root, rel, data):
            with open(os.path.join(root, rel), "wb") as out:
                out.write(data)

        cases = [
            ("equal tree", lambda r: None, (), []),
            (
                "empty folder missing",
                lambda r: os.rmdir(os.path.join(r, "a", "empty")),
                (),
                ["missing folder: a/empty"],
            ),
            ("file missing", lambda r: os.remove(os.path.join(r, "a", "车.txt")), (), ["missing file: a/车.txt"]),
            (
                "size differs",
                lambda r: write(r, "a/one.txt", b"on"),
                (),
                ["size of a/one.txt: 2 on disk, 3 in the archive"],
            ),
            (
                "same size, other bytes",
                lambda r: write(r, "b.bin", bytes(range(255, -1, -1)) * 10),
                (),
                ["content of b.bin differs"],
            ),
            (
                "extra file and folder",
                lambda r: (write(r, "c.txt", b""), os.makedirs(os.path.join(r, "d", "e"))),
                (),
                ["unexpected file: c.txt", "unexpected folder: d"],
            ),
            (
                "extras ignored",
                lambda r: (write(r, "Lumo.zip", b"z"), os.makedirs(os.path.join(r, "logs", "x"))),
                ("Lumo.zip", "logs/"),
                [],
            ),
            (
                "folder where a file belongs",
                lambda r: (os.remove(os.path.join(r, "a", "one.txt")), os.mkdir(os.path.join(r, "a", "one.txt"))),
                (),
                ["expected a file, found a folder: a/one.txt"],
            ),
        ]
        for n, (what, spoil, ignore, want) in enumerate(cases):
            root = fresh("t%d" % n)
            spoil(root)
            got = compare_tree(path, root, ignore)
            # A content difference names both CRCs; compare up to them.
            got = [g.split(" (CRC")[0] for g in got]
            expect(what, got, want)

        path = os.path.join(tmp, "unsafe.zip")
        with open(path, "wb") as f:
            f.write(_zip_bytes([(b"../up.txt", b"u", 0, b"", b"")]))
        expect(
            "unsafe name",
            compare_tree(path, fresh("u")),
            [
                "unsafe entry name (empty, '.' or '..' component): '../up.txt'",
                "unexpected folder: a",
                "unexpected file: b.bin",
            ],
        )

        # The writer: names and flags as given, host Unix, and data that zipfile reads back.
        path = os.path.join(tmp, "written.zip")
        written = [("车辆/".encode("utf-8"), None), ("车辆/跑车.xml".encode("utf-8"), b"<car/>\n" * 50), (b"empty.txt", b"")]
        write_archive(path, written)
        entries = read_archive(path).entries
        expect("written names", [e.raw_name for e in entries], [raw for raw, _ in written])
        expect("written flags and host", {(e.flags, e.version_made_by >> 8) for e in entries}, {(0, HOST_UNIX)})
        expect("written modes", [e.external_attributes >> 16 for e in entries], [0o40755, 0o100644, 0o100644])
        import zipfile

        with zipfile.ZipFile(path) as z:
            expect("written data", [z.read(i) for i in z.infolist()], [data or b"" for _, data in written])
        write_archive(path, written[:1], flags=FLAG_UTF8)
        expect("written UTF-8 flag", read_archive(path).entries[0].name_source, "utf-8")
    for line in failures:
        print("FAIL " + line)
    print("ziptree self-test: %s" % ("%d failed" % len(failures) if failures else "ok"))
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return _self_test()
    if len(argv) < 3:
        print("usage: ziptree.py ARCHIVE FOLDER [IGNORED ...] | --self-test", file=sys.stderr)
        return 2
    diffs = compare_tree(argv[1], argv[2], argv[3:])
    for line in diffs:
        print(line)
    return 1 if diffs else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
