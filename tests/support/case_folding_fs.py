#!/usr/bin/python3
"""A case-insensitive, case-preserving folder, as a Mac's default volume is.

A FUSE passthrough of BACKING mounted at MOUNTPOINT: a name is looked up
folded as case-insensitive APFS folds it ("data.GRF" finds "DATA.grf",
"à¯.spr" finds "À¯.spr", a precomposed "é" finds "e" and a combining
accent, "STRASSE" finds "Straße"), a new name keeps the case and the form it
was created with, a listing shows names as they are stored, and a rename over
a name equal when folded replaces that entry and takes the new name.  Writes the line "ready"
to READY_FD (then closes it) once the kernel has started talking to it.

    case_folding_fs.py BACKING MOUNTPOINT READY_FD
"""

import errno
import os
import sys
import unicodedata
import warnings

try:  # Debian's python3-fusepy
    from fusepy import FUSE, FuseOSError, Operations
except ImportError:  # the same module under its upstream name
    from fuse import FUSE, FuseOSError, Operations

# Paths reach us as latin-1 text so that every byte of a name survives the
# round trip; the backing folder is always addressed by bytes.
ENCODING = "latin-1"


def _bytes(path):
    return path.encode(ENCODING)


def _text(name):
    return name.decode(ENCODING)


def _fold(name):
    """A name's bytes as the volume compares them: UTF-8 in canonical
    decomposition (NFD), fully case folded (str.casefold: "ß" is "ss"), NFD
    again. A byte that is not valid UTF-8 stays itself (as a lone surrogate),
    so it never equals a letter; the launcher's own fold keeps such bytes
    too."""
    text = name.decode("utf-8", errors="surrogateescape")
    return unicodedata.normalize("NFD", unicodedata.normalize("NFD", text).casefold())


class CaseFolding(Operations):
    use_ns = True

    def __init__(self, backing, ready_fd):
        self.root = os.path.realpath(backing).encode()
        self.ready_fd = ready_fd

    # --- names -----------------------------------------------------------

    def _match(self, real_dir, name):
        """The stored name in real_dir equal to name when folded, or None."""
        if os.path.lexists(os.path.join(real_dir, name)):
            return name
        try:
            entries = os.listdir(real_dir)
        except OSError:
            return None
        folded = _fold(name)
        matches = sorted(e for e in entries if _fold(e) == folded)
        return matches[0] if matches else None

    def _real(self, path):
        """The backing path for a path as the kernel gives it."""
        real = self.root
        for part in _bytes(path).split(b"/"):
            if not part:
                continue
            stored = self._match(real, part)
            real = os.path.join(real, stored if stored is not None else part)
        return real

    def _split(self, path):
        """(real parent, name as given, stored name equal when folded or None)."""
        parent, _, name = _bytes(path).rpartition(b"/")
        real_parent = self._real(_text(parent))
        return real_parent, name, self._match(real_parent, name)

    # --- set-up ----------------------------------------------------------

    def init(self, path):
        os.write(self.ready_fd, b"ready\n")
        os.close(self.ready_fd)

    def statfs(self, path):
        st = os.statvfs(self._real(path))
        return {key: getattr(st, key) for key in (
            "f_bavail", "f_bfree", "f_blocks", "f_bsize", "f_favail",
            "f_ffree", "f_files", "f_flag", "f_frsize", "f_namemax")}

    # --- attributes ------------------------------------------------------

    def getattr(self, path, fh=None):
        st = os.fstat(fh.fh) if fh else os.lstat(self._real(path))
        attrs = {key: getattr(st, key) for key in (
            "st_mode", "st_ino", "st_nlink", "st_uid", "st_gid", "st_size",
            "st_blocks")}
        attrs["st_atime"] = st.st_atime_ns
        attrs["st_mtime"] = st.st_mtime_ns
        attrs["st_ctime"] = st.st_ctime_ns
        return attrs

    def access(self, path, amode):
        if not os.access(self._real(path), amode):
            raise FuseOSError(errno.EACCES)

    def chmod(self, path, mode):
        os.chmod(self._real(path), mode)

    def chown(self, path, uid, gid):
        os.lchown(self._real(path), uid, gid)

    def utimens(self, path, times=None):
        real = self._real(path)
        if times is None:
            os.utime(real, follow_symlinks=False)
        else:
            os.utime(real, ns=times, follow_symlinks=False)

    def truncate(self, path, length, fh=None):
        if fh:
            os.ftruncate(fh.fh, length)
        else:
            os.truncate(self._real(path), length)

    # --- folders and names -----------------------------------------------

    def readdir(self, path, fh):
        return [".", ".."] + [_text(e) for e in os.listdir(self._real(path))]

    def fsyncdir(self, path, datasync, fh):
        fd = os.open(self._real(path), os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    def mkdir(self, path, mode):
        os.mkdir(self._real(path), mode)

    def rmdir(self, path):
        os.rmdir(self._real(path))

    def unlink(self, path):
        os.unlink(self._real(path))

    def mknod(self, path, mode, dev):
        os.mknod(self._real(path), mode, dev)

    def symlink(self, path, target):
        os.symlink(_bytes(target), self._real(path))

    def readlink(self, path):
        return _text(os.readlink(self._real(path)))

    def link(self, path, existing):
        os.link(self._real(existing), self._real(path), follow_symlinks=False)

    def rename(self, old, new):
        source = self._real(old)
        real_parent, name, stored = self._split(new)
        target = os.path.join(real_parent, name)
        if stored is None or stored == name:
            os.rename(source, target)
        elif os.path.join(real_parent, stored) == source:
            os.rename(source, target)  # the same entry: only its case changes
        else:
            # Replace the entry stored in another case, then give it the case
            # the caller asked for, as a case-preserving volume does.
            os.rename(source, os.path.join(real_parent, stored))
            os.rename(os.path.join(real_parent, stored), target)

    # --- files -----------------------------------------------------------

    def create(self, path, mode, fi):
        fi.fh = os.open(self._real(path), fi.flags | os.O_CREAT, mode)
        fi.direct_io = 1
        return 0

    def open(self, path, fi):
        fi.fh = os.open(self._real(path), fi.flags)
        # No page cache: one file may be reached under several names that
        # the kernel takes for distinct files.
        fi.direct_io = 1
        return 0

    def read(self, path, size, offset, fh):
        return os.pread(fh.fh, size, offset)

    def write(self, path, data, offset, fh):
        return os.pwrite(fh.fh, data, offset)

    def flush(self, path, fh):
        return 0

    def fsync(self, path, datasync, fh):
        if datasync:
            os.fdatasync(fh.fh)
        else:
            os.fsync(fh.fh)

    def release(self, path, fh):
        os.close(fh.fh)


def main():
    if len(sys.argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    backing, mountpoint, ready_fd = sys.argv[1], sys.argv[2], int(sys.argv[3])
    warnings.simplefilter("ignore")
    FUSE(CaseFolding(backing, ready_fd), mountpoint, raw_fi=True,
         encoding=ENCODING, foreground=True, nothreads=True,
         fsname="casefold", subtype="casefold", use_ino=True,
         hard_remove=True, entry_timeout=0, negative_timeout=0,
         attr_timeout=0, ac_attr_timeout=0)
    return 0


if __name__ == "__main__":
    sys.exit(main())
