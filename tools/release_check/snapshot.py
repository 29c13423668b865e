"""The one read of a published folder: its files copied into a folder of the check's own,
following no link, so that every later check and the comparison read the same bytes,
whatever happens to the folder meanwhile."""
import os
import re
import stat

SAFE_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._+-]*\Z")


class Refused(Exception):
    """A published folder that is no release's, with the name it is about and why."""
    def __init__(self, name, why):
        super().__init__(why)
        self.name = name


def _read(folder_fd, name):
    """The bytes of the regular file name in the folder open as folder_fd; Refused for
    anything else. O_NONBLOCK: opening a pipe must not wait for a writer."""
    try:
        fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK, dir_fd=folder_fd)
    except OSError as error:
        if stat.S_ISLNK(os.lstat(name, dir_fd=folder_fd).st_mode):
            raise Refused(name, "a symbolic link, which would show other bytes than those "
                                "compared") from error
        raise
    try:
        mode = os.fstat(fd).st_mode
        if stat.S_ISDIR(mode):
            raise Refused(name, "a folder: a release's files are downloaded one by one, into "
                                "one folder")
        if not stat.S_ISREG(mode):
            raise Refused(name, "neither a file nor a folder")
        chunks = []
        while chunk := os.read(fd, 1 << 20):
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


def take(folder, copy):
    """Copies the files of folder, a flat folder, into copy, a new folder; gives their names,
    sorted. Refused at a name the package never makes, a link, a folder, or anything else
    that is no regular file."""
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    try:
        names = sorted(os.listdir(folder_fd))
        for name in names:
            if not SAFE_NAME.match(name):
                raise Refused(name, "a name this commit's package never makes (shown escaped)")
        os.mkdir(copy, 0o755)
        for name in names:
            with open(os.path.join(copy, name), "xb") as out:
                out.write(_read(folder_fd, name))
        return names
    finally:
        os.close(folder_fd)
