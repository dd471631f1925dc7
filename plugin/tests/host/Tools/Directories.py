"""Stand-in for the host's file helpers. Tests list the paths that "exist"."""

from hostlog import record

existing_files = set()


def fileExists(path):
    record("fileExists", path)
    return path in existing_files
