"""What the package tests share: where the packages under test are, a reader of
.ipk files of our own, ELF facts read with readelf, and a private world (mount,
network and pid namespaces made by scripts/test-packages) to run daemons in.

scripts/test-packages builds the packages and sets:
    SONARO_PACKAGE_TESTS_DIR   holds dist-3.12/ to dist-3.15/, and room to work
    SONARO_TEST_SERVICE_HOST   the service host the packages were built for
    SONARO_TEST_CA_FILE        the CA file the packages were built for (under /etc/ssl/)
    SONARO_PRIVATE_WORLD=1     set by the namespace's first process (see pid1.py)
"""

import gzip
import io
import os
import posixpath
import re
import shutil
import socket
import struct
import subprocess
import sys
import tarfile
import time
import unittest
from dataclasses import dataclass

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(TESTS_DIR))
SERVICE_SCRIPT = os.path.join(ROOT, "tools", "translation_service.py")
PLUGIN_TESTS_DIR = os.path.join(ROOT, "plugin", "tests")
sys.path.insert(0, os.path.join(ROOT, "tools"))
from private_world import eventually, listening, mount_private, split_host  # noqa: E402
from translation_service import pretend_translation  # noqa: E402

DAEMON_PACKAGE = "glossd"
MODULE_PACKAGE = "enigma2-plugin-extensions-sonaro-choicebox"
PLUGIN_DIR = "/usr/lib/enigma2/python/Plugins/Extensions/Sonaro"
MODULE_PATH = PLUGIN_DIR + "/SonaroChoiceBox.so"
DAEMON_FILES = {"/usr/bin/glossd", "/etc/init.d/glossd"}
SOCKET_PATH = "/tmp/ai.socket"
PLACEHOLDER = b'[" "]'


@dataclass(frozen=True)
class Arch:
    feed_name: str      # the Architecture field and file name part opkg expects
    elf_class: int      # 32 or 64
    elf_machine: int    # e_machine
    loader: str         # the program interpreter a box has
    qemu: str           # None: runs natively here
    triplet: str        # Debian's multiarch directory


ARCHES = {
    "x86_64": Arch("x86_64", 64, 62, "/lib64/ld-linux-x86-64.so.2", None, "x86_64-linux-gnu"),
    "armhf": Arch("armv7ahf-vfp", 32, 40, "/lib/ld-linux-armhf.so.3", "qemu-arm-static",
                  "arm-linux-gnueabihf"),
    "aarch64": Arch("aarch64", 64, 183, "/lib/ld-linux-aarch64.so.1", "qemu-aarch64-static",
                    "aarch64-linux-gnu"),
    "mipsel": Arch("mips32el", 32, 8, "/lib/ld.so.1", "qemu-mipsel-static", "mipsel-linux-gnu"),
}

# What scripts/test-packages builds: the Python a module is for -> architectures.
BUILDS = {
    "3.12": ("x86_64", "armhf", "aarch64", "mipsel"),
    "3.13": ("armhf", "aarch64"),
    "3.14": ("x86_64", "armhf", "aarch64"),
    "3.15": ("x86_64", "armhf", "aarch64"),
}


def tests_dir():
    path = os.environ.get("SONARO_PACKAGE_TESTS_DIR")
    if not path:
        raise unittest.SkipTest("no packages to test: run scripts/test-packages")
    return path


def dist_dir(python):
    return os.path.join(tests_dir(), "dist-" + python)


def package_path(python, name, arch):
    """The one file in dist-<python>/ for that package and architecture."""
    feed = ARCHES[arch].feed_name
    found = [f for f in os.listdir(dist_dir(python))
             if f.startswith(name + "_") and f.endswith("_" + feed + ".ipk")]
    if len(found) != 1:
        raise AssertionError(f"{name} for {feed} in dist-{python}: {found}")
    return os.path.join(dist_dir(python), found[0])


def service_host():
    return os.environ.get("SONARO_TEST_SERVICE_HOST", "translation.invalid")


def ca_file():
    return os.environ.get("SONARO_TEST_CA_FILE", "")


def run(*command, **options):
    options.setdefault("check", True)
    return subprocess.run(command, **options)


def output(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


# --- .ipk files -------------------------------------------------------------

def read_ar(data):
    """The members of a Unix ar archive, in order: [(name, bytes)]."""
    if not data.startswith(b"!<arch>\n"):
        raise ValueError("not an ar archive")
    members, at = [], 8
    while at < len(data):
        header = data[at:at + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            raise ValueError("bad ar member header at %d" % at)
        name = header[0:16].decode().rstrip(" ")
        # GNU ar ends short names with "/"
        if name.endswith("/") and name != "/":
            name = name[:-1]
        size = int(header[48:58].decode().strip())
        members.append((name, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


@dataclass
class Entry:
    path: str           # absolute, as installed ("/usr/bin/glossd"); "/" for the top
    info: tarfile.TarInfo
    data: bytes         # regular files only


def read_tar_gz(blob):
    """Every entry of a gzip-compressed tar, with the contents of regular files."""
    if not blob.startswith(b"\x1f\x8b"):
        raise ValueError("not gzip")
    entries = []
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(blob)), mode="r:") as tar:
        for info in tar:
            path = posixpath.normpath("/" + info.name)
            data = tar.extractfile(info).read() if info.isreg() else b""
            entries.append(Entry(path, info, data))
    return entries


def parse_control(text):
    """Control fields as a dict; continuation lines join their field."""
    fields, last = {}, None
    for line in text.splitlines():
        if line[:1] in (" ", "\t") and last:
            fields[last] += "\n" + line.strip()
        elif line.strip():
            key, _, value = line.partition(":")
            last = key.strip()
            fields[last] = value.strip()
    return fields


class Ipk:
    """One .ipk, read with the standard library alone."""

    NAME = re.compile(r"^(?P<package>[a-z0-9.+-]+)_(?P<version>[^_]+)_(?P<arch>[^_].*)\.ipk$")

    def __init__(self, path):
        self.path = path
        self.file_name = os.path.basename(path)
        match = self.NAME.match(self.file_name)
        if not match:
            raise ValueError("not a package file name: " + self.file_name)
        self.name_parts = match.groupdict()
        with open(path, "rb") as file:
            self.members = read_ar(file.read())
        blobs = dict(self.members)
        self.control_entries = read_tar_gz(blobs["control.tar.gz"])
        self.data_entries = read_tar_gz(blobs["data.tar.gz"])
        self.control_files = {e.path.lstrip("/"): e for e in self.control_entries if e.info.isreg()}
        self.control = parse_control(self.control_files["control"].data.decode())

    def data_file(self, path):
        return next(e for e in self.data_entries if e.path == path)

    def unpack(self, directory):
        """Unpacks the data part with dpkg-deb, as a box's opkg would lay it out."""
        os.makedirs(directory, exist_ok=True)
        run("dpkg-deb", "-x", self.path, directory)
        return directory


# --- ELF facts ----------------------------------------------------------------

@dataclass
class Elf:
    elf_class: int
    little_endian: bool
    machine: int
    flags: int


def elf_header(path):
    with open(path, "rb") as file:
        head = file.read(64)
    if head[:4] != b"\x7fELF":
        raise ValueError(path + " is not ELF")
    bits = {1: 32, 2: 64}[head[4]]
    order = "<" if head[5] == 1 else ">"
    machine = struct.unpack_from(order + "H", head, 18)[0]
    flags_at = 36 if bits == 32 else 48
    flags = struct.unpack_from(order + "I", head, flags_at)[0]
    return Elf(bits, order == "<", machine, flags)


def readelf(*arguments):
    return output("readelf", "-W", *arguments)


def interpreter(path):
    match = re.search(r"Requesting program interpreter: ([^\]]+)\]", readelf("-l", path))
    return match.group(1) if match else None


def needed_libraries(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path))


def exported_symbols(path):
    """Defined dynamic symbols that another object can bind to."""
    names = set()
    for line in readelf("--dyn-syms", path).splitlines():
        fields = line.split()
        # Num: Value Size Type Bind Vis Ndx Name
        if len(fields) >= 8 and fields[0].endswith(":") and fields[0][:-1].isdigit():
            kind, bind, visibility, index, name = fields[3], fields[4], fields[5], fields[6], fields[7]
            if (kind in ("FUNC", "OBJECT", "TLS", "IFUNC") and bind in ("GLOBAL", "WEAK")
                    and visibility in ("DEFAULT", "PROTECTED") and index != "UND"):
                names.add(name.split("@")[0])
    return names


def needed_versions(path):
    """{library: {version names}} from the version-needs section."""
    needs, library = {}, None
    for line in readelf("-V", path).splitlines():
        file_match = re.search(r"File: (\S+)\s+Cnt:", line)
        if file_match:
            library = file_match.group(1)
            needs.setdefault(library, set())
            continue
        name_match = re.search(r"Name: (\S+)\s+Flags:", line)
        if name_match and library:
            needs[library].add(name_match.group(1))
    return needs


def defined_versions(path):
    """Version names a shared library defines."""
    section = readelf("-V", path).split(".gnu.version_d", 1)
    if len(section) < 2:
        return set()
    defined = section[1].split(".gnu.version_r", 1)[0]
    return set(re.findall(r"Name: (\S+)", defined))


# Dynamic section tags of symbol versioning.
VERSION_TAGS = {0x6ffffff0, 0x6ffffffc, 0x6ffffffd, 0x6ffffffe, 0x6fffffff}
DT_DEBUG = 21


def without_symbol_versions(source, destination):
    """Copies a shared library with its symbol versioning switched off, as a library
    built without a version script is: the dynamic entries that point the loader at the
    version tables become DT_DEBUG entries, which a shared library's loader ignores."""
    with open(source, "rb") as file:
        image = bytearray(file.read())
    bits = {1: 32, 2: 64}[image[4]]
    order = "<" if image[5] == 1 else ">"
    if bits == 32:
        phoff, phentsize, phnum = (struct.unpack_from(order + "I", image, 28)[0],
                                   *struct.unpack_from(order + "HH", image, 42))
        entry_format = order + "iI"
    else:
        phoff, phentsize, phnum = (struct.unpack_from(order + "Q", image, 32)[0],
                                   *struct.unpack_from(order + "HH", image, 54))
        entry_format = order + "qQ"
    changed = 0
    for index in range(phnum):
        at = phoff + index * phentsize
        kind = struct.unpack_from(order + "I", image, at)[0]
        if kind != 2:  # PT_DYNAMIC
            continue
        offset, size = ((struct.unpack_from(order + "I", image, at + 4)[0],
                         struct.unpack_from(order + "I", image, at + 16)[0]) if bits == 32 else
                        (struct.unpack_from(order + "Q", image, at + 8)[0],
                         struct.unpack_from(order + "Q", image, at + 32)[0]))
        step = struct.calcsize(entry_format)
        for entry in range(offset, offset + size, step):
            tag, value = struct.unpack_from(entry_format, image, entry)
            if tag == 0:
                break
            if tag & 0xffffffff in VERSION_TAGS:
                struct.pack_into(entry_format, image, entry, DT_DEBUG, 0)
                changed += 1
    if not changed:
        raise AssertionError(source + " has no symbol versions to switch off")
    with open(destination, "wb") as file:
        file.write(image)
    return destination


def unversioned_libcurl(arch):
    """A directory holding the target's Debian 12 libcurl.so.4 without symbol versions,
    as the boxes' images build it."""
    directory = os.path.join(tests_dir(), "unversioned-libcurl", arch)
    if not os.path.isdir(directory):
        found = find_library(sysroot(arch, 12), ARCHES[arch].triplet, "libcurl.so.4")
        os.makedirs(directory + ".part")
        without_symbol_versions(os.path.realpath(found), os.path.join(directory + ".part", "libcurl.so.4"))
        os.rename(directory + ".part", directory)
    return directory


def loader_list(arch, program, library_path):
    """What the target's loader says while it loads `program` (without running it),
    with `library_path` searched first: (exit status, standard error)."""
    target = ARCHES[arch]
    root = sysroot(arch, 12)
    command = [os.path.join(root, target.loader.lstrip("/")), "--library-path", library_path,
               "--list", program]
    if target.qemu:
        command = [target.qemu, "-L", root] + command
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr


def find_library(sysroot, triplet, soname):
    for directory in ("lib/" + triplet, "usr/lib/" + triplet, "lib", "usr/lib"):
        candidate = os.path.join(sysroot, directory, soname)
        if os.path.exists(candidate):
            return candidate
    return None


def sysroot(arch, debian=12):
    """The cached target sysroot that scripts/sysroot prints (debian: 12, 13 or
    "unstable"); / for this machine."""
    if arch == "x86_64" and debian == 12:
        return "/"
    return output(os.path.join(ROOT, "scripts", "sysroot"), arch, "--debian", str(debian)).strip()


# --- the private world --------------------------------------------------------

def in_private_world():
    return os.environ.get("SONARO_PRIVATE_WORLD") == "1"


def require_private_world():
    if not in_private_world():
        raise unittest.SkipTest("needs the private namespaces of scripts/test-packages")


class World:
    """Inside the private namespaces: /tmp and /run of our own, loopback up, the
    service host named in the packages mapped to 127.0.0.1 and served there by
    the stand-in service over HTTPS with a throwaway CA, which is the only CA
    found both at the system's default place and at the packages' CA file."""

    _made = None

    @classmethod
    def get(cls):
        require_private_world()
        if cls._made is None:
            cls._made = cls()
        return cls._made

    def __init__(self):
        self.work = os.path.join(tests_dir(), "world")
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        name, self.port = split_host(service_host())
        ca_dir = os.path.join(self.work, "ca")
        run(sys.executable, SERVICE_SCRIPT, "make-ca", ca_dir, "--name", name)
        keep = [ROOT, tests_dir(), os.environ.get("SONARO_CACHE", "")]
        for directory in ("/tmp", "/run"):
            mount_private(directory, keep)
        run("ip", "link", "set", "lo", "up")
        hosts = os.path.join(self.work, "hosts")
        with open(hosts, "w") as file:
            file.write(f"127.0.0.1 localhost\n127.0.0.1 {name}\n")
        run("mount", "--bind", hosts, "/etc/hosts")
        with open(os.path.join(ca_dir, "ca.pem"), "rb") as file:
            pem = file.read()
        run("mount", "-t", "tmpfs", "tmpfs", "/etc/ssl")
        os.makedirs("/etc/ssl/certs")
        bundles = ["/etc/ssl/certs/ca-certificates.crt"]
        if ca_file():
            if not ca_file().startswith("/etc/ssl/"):
                raise AssertionError("the test CA file must lie under /etc/ssl/: " + ca_file())
            bundles.append(ca_file())
        for bundle in bundles:
            os.makedirs(os.path.dirname(bundle), exist_ok=True)
            with open(bundle, "wb") as file:
                file.write(pem)
        self.record = os.path.join(self.work, "requests.tsv")
        self.service = subprocess.Popen(
            [sys.executable, SERVICE_SCRIPT, "serve", "--host", "127.0.0.1", "--port", str(self.port),
             "--cert", os.path.join(ca_dir, "server.pem"),
             "--key", os.path.join(ca_dir, "server-key.pem"), "--record", self.record],
            stdout=subprocess.PIPE, text=True)
        if not self.service.stdout.readline().startswith("listening on"):
            raise AssertionError("the stand-in service did not start")

    def requests_seen(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as file:
            return [line.rstrip("\n").split("\t") for line in file]


def round_trip(body=b'{"text":"Guten Tag","to":"en"}', patience=60.0):
    """Sends one request line to the daemon on SOCKET_PATH and polls RESULT until
    the placeholder goes; returns what RESULT gave."""
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.settimeout(patience)
    try:
        client.connect(SOCKET_PATH)
        reader = client.makefile("rb")
        client.sendall(body + b"\n")
        result, deadline = PLACEHOLDER, time.monotonic() + patience
        while result == PLACEHOLDER and time.monotonic() < deadline:
            time.sleep(0.05)
            client.sendall(b"RESULT\n")
            result = reader.readline().rstrip(b"\n")
        reader.close()
        return result
    finally:
        client.close()


def translated(body=b'{"text":"Guten Tag","to":"en"}'):
    """What the stand-in service answers to `body`, as RESULT gives it back."""
    return pretend_translation(body)


def unpacked(python, name, arch):
    """The package's data unpacked once under the tests' work directory."""
    directory = os.path.join(tests_dir(), "unpacked", python, arch, name)
    if not os.path.isdir(directory):
        Ipk(package_path(python, name, arch)).unpack(directory + ".part")
        os.rename(directory + ".part", directory)
    return directory


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as file:
        match = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9][^\s)]*)", file.read())
    if not match:
        raise AssertionError("the top CMakeLists.txt names no project VERSION")
    return match.group(1)


def package_revision():
    """N of the packages' "-rN": the recipe's PR, which scripts/package follows."""
    recipes = [f for f in os.listdir(os.path.join(ROOT, "packaging")) if f.endswith(".bb")]
    with open(os.path.join(ROOT, "packaging", recipes[0])) as file:
        match = re.search(r'^PR\s*=\s*"r(\d+)"', file.read(), re.M)
    if not match:
        raise AssertionError("the recipe sets no PR")
    return match.group(1)


def python_tag(python):
    """3.12 -> py312, the module package's version part that names its Python."""
    return "py" + python.replace(".", "")


def daemon_version():
    return f"{project_version()}-r{package_revision()}"


def module_version(python):
    return f"{project_version()}+{python_tag(python)}-r{package_revision()}"


def dpkg_compare(left, operator, right):
    """dpkg's version ordering, which opkg shares."""
    return subprocess.run(["dpkg", "--compare-versions", left, operator, right]).returncode == 0


def daemon_processes(exe="/usr/bin/glossd"):
    """Live (not zombie) processes running `exe`, as pids."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            target = os.readlink(f"/proc/{entry}/exe")
            with open(f"/proc/{entry}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if target in (exe, exe + " (deleted)") and state != "Z":
            pids.append(int(entry))
    return sorted(pids)
