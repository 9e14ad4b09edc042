"""The ZIP format's records, and the one writer of the Python tools and tests, which puts them down byte by
byte exactly as asked: names as given bytes, every header field chosen by the caller, and where a test
needs it a field that lies (a wrong CRC, size or count, a method that the data is not in). Python's
zipfile, or Info-ZIP's zip, would choose the flags, the times and the host for themselves.

Classic ZIP, or ZIP64 throughout (`ZipWriter(out, zip64=True)`: every size and offset in ZIP64 extra
fields, a ZIP64 end record and its locator, and a classic end record of markers).

The tools import it from beside them; the tests find it on the module path ctest gives them.
"""

import struct
import zlib

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
ZIP64_END_SIGNATURE = 0x06064B50
ZIP64_LOCATOR_SIGNATURE = 0x07064B50
ZIP64_ID = 0x0001
NTFS_ID = 0x000A
UNICODE_PATH_ID = 0x7075
FLAG_UTF8 = 0x0800
STORED = 0
DEFLATED = 8
MARKER = 0xFFFFFFFF  # a size or offset that stands in the ZIP64 field instead

LOCAL = struct.Struct("<IHHHHHIIIHH")
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")
END = struct.Struct("<IHHHHIIH")
ZIP64_END = struct.Struct("<IQHHIIQQQQ")
ZIP64_LOCATOR = struct.Struct("<IIQI")


def deflate(data, level=6):
    """Raw deflate, as ZIP stores it."""
    packer = zlib.compressobj(level, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def block(block_id, body):
    """One extra-field block."""
    return struct.pack("<HH", block_id, len(body)) + body


def unicode_path_field(raw_name, name):
    """Info-ZIP's Unicode Path field (version 1): the UTF-8 name, tied to the stored one by its CRC."""
    return block(UNICODE_PATH_ID, struct.pack("<BI", 1, zlib.crc32(raw_name)) + name.encode("utf-8"))


def zip64_locator(record_offset):
    return ZIP64_LOCATOR.pack(ZIP64_LOCATOR_SIGNATURE, 0, record_offset, 1)


class ZipWriter:
    """Writes an archive entry by entry to a binary file object: each local header and its data at once,
    the central directory and the end record at finish()."""

    def __init__(self, out, zip64=False):
        self.out = out
        self.zip64 = zip64
        self.at = 0  # bytes written so far
        self.central = []
        self.count = 0

    def add(
        self,
        name,
        data=b"",
        *,
        method=DEFLATED,
        level=6,
        payload=None,
        crc=None,
        size=None,
        compressed_size=None,
        flags=0,
        made_by=0x001F,
        version=None,
        dos_time=0,
        dos_date=0x21,
        attributes=0,
        local_extra=b"",
        central_extra=b"",
        local_method=None,
        local_signature=LOCAL_SIGNATURE,
        local_at=None,
    ):
        """One entry, `name` its raw bytes and `data` its content. Stored as `payload` when given (already
        deflated, or deliberately not what `method` says), else as `method` makes it of `data`. `crc`,
        `size` and `compressed_size` stand in the headers instead of what the data gives; `local_method` and
        `local_signature` in the local header only. `version` is the version needed (20, or 45 in a ZIP64
        archive, unless given). `local_at`: no local header of its own, the central record points at that
        earlier one. Returns the offset of the entry's local header."""
        if payload is None:
            payload = deflate(data, level) if method == DEFLATED else data
        crc = zlib.crc32(data) if crc is None else crc
        size = len(data) if size is None else size
        compressed = len(payload) if compressed_size is None else compressed_size
        version = (45 if self.zip64 else 20) if version is None else version
        local_method = method if local_method is None else local_method
        offset = self.at if local_at is None else local_at
        sizes = (MARKER, MARKER) if self.zip64 else (compressed, size)
        if local_at is None:
            if self.zip64:
                local_extra = block(ZIP64_ID, struct.pack("<QQ", size, compressed)) + local_extra
            self._write(
                LOCAL.pack(
                    local_signature,
                    version,
                    flags,
                    local_method,
                    dos_time,
                    dos_date,
                    crc,
                    *sizes,
                    len(name),
                    len(local_extra),
                )
                + name
                + local_extra
            )
            self._write(payload)
        if self.zip64:
            central_extra = block(ZIP64_ID, struct.pack("<QQQ", size, compressed, offset)) + central_extra
        self.central.append(
            CENTRAL.pack(
                CENTRAL_SIGNATURE,
                made_by,
                version,
                flags,
                method,
                dos_time,
                dos_date,
                crc,
                *sizes,
                len(name),
                len(central_extra),
                0,
                0,
                0,
                attributes,
                MARKER if self.zip64 else offset,
            )
            + name
            + central_extra
        )
        self.count += 1
        return offset

    def finish(self, count=None):
        """The central directory and the end record(s), stating `count` entries when given (a lie) or
        else as many as were added. Returns the archive's size."""
        count = self.count if count is None else count
        directory = b"".join(self.central)
        start = self.at
        self._write(directory)
        if self.zip64:
            record = self.at
            self._write(ZIP64_END.pack(ZIP64_END_SIGNATURE, 44, 0x31E, 45, 0, 0, count, count, len(directory), start))
            self._write(zip64_locator(record))
            self._write(END.pack(END_SIGNATURE, 0, 0, 0xFFFF, 0xFFFF, MARKER, MARKER, 0))
        else:
            self._write(END.pack(END_SIGNATURE, 0, 0, count & 0xFFFF, count & 0xFFFF, len(directory), start, 0))
        return self.at

    def _write(self, data):
        self.out.write(data)
        self.at += len(data)
