"""A directory of our own inside a private mount namespace, for the tests and demos
that run a daemon whose paths are fixed (such as "/tmp/ai.socket")."""
import os
import subprocess


def mount_private(directory, keep):
    """Puts a tmpfs of our own on `directory`. Whatever of `keep` lies under it (a
    checkout, its build tree or a cache there) is bound back at the same place, so
    it stays reachable while what the daemon makes there is ours alone."""
    prefix = directory.rstrip("/") + "/"
    tops = {os.path.realpath(path)[len(prefix):].split("/")[0] for path in keep
            if path and os.path.realpath(path).startswith(prefix)}
    old = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
    try:
        subprocess.run(["mount", "-t", "tmpfs", "tmpfs", directory], check=True)
        for top in sorted(tops):
            source = f"/proc/{os.getpid()}/fd/{old}/{top}"
            target = prefix + top
            if os.path.isdir(source):
                os.mkdir(target)
            else:
                open(target, "w").close()
            # Through the descriptor, not the old name, which the tmpfs now hides.
            subprocess.run(["mount", "--no-canonicalize", "--bind", source, target], check=True)
    finally:
        os.close(old)
