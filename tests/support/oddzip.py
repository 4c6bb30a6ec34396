"""Makes zip archives whose end records or central directory disagree.

oddzip.py wrapped PATH N   N entries, a.txt first (empty ones after it), with
                           the counts of older writers: modulo 65,536, no
                           zip64 end record
oddzip.py KIND PATH        three entries a.txt, b.txt, c.txt, then one fault:
  count-1      the counts are one less than the records
  counts       the two counts of the end record differ
  size+ size-  the central directory's size is 10 bytes more or less
  zip64-counts the end record's counts are not the zip64 end record's
  zip64-size   the end record's size is neither the marker nor the zip64 one's
  twice        the third record points to the second entry
"""
import struct
import sys
import zipfile


def end_record(data):
    return data.rfind(b'PK\x05\x06')


def set_counts(data, at, on_disk, total):
    struct.pack_into('<HH', data, at + 8, on_disk, total)


def wrapped(path, n):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('a.txt', b'old a\n')
        for i in range(n - 2):
            z.writestr('e%05d' % i, b'')
        z.writestr('last.txt', b'the last entry\n')
    data = bytearray(open(path, 'rb').read())
    end = end_record(data)
    locator = data.rfind(b'PK\x06\x07', 0, end)
    if locator >= 0:  # drop the zip64 end record and its locator
        end64 = struct.unpack_from('<Q', data, locator + 8)[0]
        data = data[:end64] + data[end:]
        end = end64
    set_counts(data, end, n % 65536, n % 65536)
    open(path, 'wb').write(data)


def three(path, zip64):
    limit = zipfile.ZIP_FILECOUNT_LIMIT
    if zip64:
        zipfile.ZIP_FILECOUNT_LIMIT = 1  # python then writes a zip64 end record
    with zipfile.ZipFile(path, 'w') as z:
        for name in ('a.txt', 'b.txt', 'c.txt'):
            z.writestr(name, name.encode() * 10)
    zipfile.ZIP_FILECOUNT_LIMIT = limit
    return bytearray(open(path, 'rb').read())


def odd(kind, path):
    data = three(path, kind.startswith('zip64'))
    end = end_record(data)
    size = struct.unpack_from('<I', data, end + 12)[0]
    if kind == 'count-1':
        set_counts(data, end, 2, 2)
    elif kind == 'counts':
        set_counts(data, end, 2, 3)
    elif kind in ('size+', 'size-'):
        struct.pack_into('<I', data, end + 12, size + (10 if kind == 'size+' else -10))
    elif kind == 'zip64-counts':
        set_counts(data, end, 2, 2)
    elif kind == 'zip64-size':
        struct.pack_into('<I', data, end + 12, size + 1)
    elif kind == 'twice':
        records = [i for i in range(len(data)) if data[i:i + 4] == b'PK\x01\x02']
        second = struct.unpack_from('<I', data, records[1] + 42)[0]
        struct.pack_into('<I', data, records[2] + 42, second)
    else:
        raise SystemExit('unknown kind ' + kind)
    open(path, 'wb').write(data)


if __name__ == '__main__':
    if sys.argv[1] == 'wrapped':
        wrapped(sys.argv[2], int(sys.argv[3]))
    else:
        odd(sys.argv[1], sys.argv[2])
