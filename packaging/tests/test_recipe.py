"""The bitbake recipe agrees with the project: bitbake cannot run here, so its
key assignments are read and expanded with the values a typical image has, and
compared with the CMake options, the cross builds' options and what the .ipk
files built by the project hold."""

import glob
import hashlib
import os
import re
import unittest

import packages

RECIPES = glob.glob(os.path.join(packages.ROOT, "packaging", "*.bb"))

# What OE sets for a target build (prefix /usr) and the python3-dir class for 3.12.
IMAGE_VALUES = {
    "prefix": "/usr", "exec_prefix": "/usr", "bindir": "/usr/bin", "sbindir": "/usr/sbin",
    "libdir": "/usr/lib", "sysconfdir": "/etc", "includedir": "/usr/include",
    "STAGING_INCDIR": "/sysroot/usr/include", "PYTHON_BASEVERSION": "3.12",
    "PYTHON_DIR": "python${PYTHON_BASEVERSION}",
}

ASSIGNMENT = re.compile(r'^([A-Za-z_][\w${}.:-]*)\s*(\?\?=|\?=|:=|\+=|=\+|\.=|=)\s*"(.*)"\s*$', re.S)


def read_recipe(path):
    """(name, operator, value) of each assignment, continuation lines joined."""
    with open(path) as file:
        text = re.sub(r"\\\n", " ", file.read())
    assignments = []
    for line in text.splitlines():
        if line.strip().startswith("#"):
            continue
        match = ASSIGNMENT.match(line.strip())
        if match:
            assignments.append(match.groups())
    return assignments


class Data:
    """Just enough of bitbake's datastore: weak and plain assignments, appends,
    ${VAR} expansion and ${@python} inline expressions."""

    def __init__(self, assignments, values):
        self.values = dict(values)
        for name, operator, value in assignments:
            if operator in ("??=", "?="):
                self.values.setdefault(name, value)
            elif operator in ("+=", ".="):
                self.values[name] = self.values.get(name, "") + (" " if operator == "+=" else "") + value
            elif operator == "=+":
                self.values[name] = value + " " + self.values.get(name, "")
            else:
                self.values[name] = value

    def getVar(self, name, expand=True):  # noqa: N802 (bitbake's name)
        if name not in self.values:
            return None
        return self.expand(self.values[name]) if expand else self.values[name]

    def setVar(self, name, value):  # noqa: N802
        self.values[name] = value

    def expand(self, text):
        for _ in range(20):
            expanded = re.sub(r"\$\{@(.+?)\}(?=\s|$|\")", lambda m: str(eval(m.group(1), {"d": self})), text)
            expanded = re.sub(r"\$\{([\w:-]+)\}",
                              lambda m: self.getVar(m.group(1)) if m.group(1) in self.values else m.group(0),
                              expanded)
            if expanded == text:
                return text
            text = expanded
        raise AssertionError("expansion does not end: " + text)


def project_cache_options():
    """Names the project's CMake files define as options or cache settings
    (CMake's own CMAKE_* settings are the cmake class's business)."""
    names = set()
    for path in glob.glob(os.path.join(packages.ROOT, "**", "*.cmake"), recursive=True) + \
            glob.glob(os.path.join(packages.ROOT, "**", "CMakeLists.txt"), recursive=True):
        if "/build" in path[len(packages.ROOT):]:
            continue
        with open(path) as file:
            text = file.read()
        names |= set(re.findall(r"\boption\(\s*(\w+)", text))
        names |= set(re.findall(r"\bset\(\s*(\w+)\s+[^)]*\bCACHE\b", text))
        names |= set(re.findall(r"\bif\(\s*(SONARO_\w+)\s*\)", text))
    return {name for name in names if not name.startswith("CMAKE_")}


def python_function(path, name):
    """The body of `python NAME() { ... }` in the recipe, dedented."""
    with open(path) as file:
        match = re.search(r"^python %s\(\) \{\n(.*?)^\}" % re.escape(name), file.read(), re.M | re.S)
    if not match:
        raise AssertionError("no python function " + name)
    return "\n".join(line[4:] for line in match.group(1).splitlines())


class Fatal(Exception):
    pass


class FakeBb:
    """bitbake's bb module as far as the recipe's functions use it."""

    @staticmethod
    def fatal(message):
        raise Fatal(message)


class RecipeTest(unittest.TestCase):
    def setUp(self):
        self.assertEqual(len(RECIPES), 1, "one recipe under packaging/")
        self.path = RECIPES[0]
        self.assignments = read_recipe(self.path)
        name = os.path.basename(self.path)[:-len(".bb")]
        self.pn, _, self.pv = name.partition("_")
        self.data = self.layer()

    def layer(self, **settings):
        """The recipe's data with what a layer or local.conf sets before it."""
        return Data(self.assignments, dict(IMAGE_VALUES, PN=self.pn, PV=self.pv, **settings))

    def var(self, name):
        value = self.data.getVar(name)
        self.assertIsNotNone(value, name + " is not set")
        return value

    def run_function(self, name, data):
        """Runs one of the recipe's python functions as bitbake would: ${...} in its
        body expanded first."""
        body = data.expand(python_function(self.path, name))
        exec(body, {"d": data, "bb": FakeBb})

    def test_inherits_the_classes_it_uses_and_names_the_project_version(self):
        with open(self.path) as file:
            inherited = set(re.findall(r"^inherit\s+(.+)$", file.read(), re.M)[0].split())
        # Nothing runs Python on the build machine: no python3native.
        self.assertEqual({"cmake", "update-rc.d", "python3-dir"}, inherited)
        self.assertEqual(self.var("PV"), packages.project_version())

    def test_parses_without_a_source_and_its_fetch_says_what_to_set(self):
        # A git URL in SRC_URI makes bitbake ask the fetcher for the revision while
        # parsing (with AUTOREV over the network, with no SRCREV an error): the whole
        # build's parse stops. Until the feed sets both, SRC_URI stays empty.
        url = "git://git.example.net/sonaro.git;protocol=https;branch=main"
        cases = [
            ({}, ""),
            ({"SONARO_SRC_URI": url}, ""),
            ({"SRCREV": "0123456789abcdef0123456789abcdef01234567"}, ""),
            ({"SONARO_SRC_URI": url, "SRCREV": "INVALID"}, ""),
            ({"SONARO_SRC_URI": url, "SRCREV": "0123456789abcdef0123456789abcdef01234567"}, url),
            ({"SONARO_SRC_URI": url, "SRCREV": "${AUTOREV}"}, url),
        ]
        for settings, expected in cases:
            with self.subTest(**settings):
                data = self.layer(**settings)
                self.assertEqual(data.getVar("SRC_URI").strip(), expected)
                if expected:
                    self.run_function("sonaro_source_check", data)
                else:
                    with self.assertRaises(Fatal) as raised:
                        self.run_function("sonaro_source_check", data)
                    for name in ("SONARO_SRC_URI", "SRCREV", "${AUTOREV}"):
                        self.assertIn(name, str(raised.exception))
        with open(self.path) as file:
            self.assertRegex(file.read(), r'(?m)^do_fetch\[prefuncs\] \+= "sonaro_source_check"$')

    def test_each_commit_under_autorev_gets_its_own_version(self):
        # "+git" in PV makes the packaging classes add the commit to PKGV.
        cases = [("${AUTOREV}", self.pv + "+git"),
                 ("0123456789abcdef0123456789abcdef01234567", self.pv),
                 (None, self.pv)]
        for srcrev, expected in cases:
            with self.subTest(srcrev=srcrev):
                settings = {} if srcrev is None else {"SRCREV": srcrev}
                self.assertEqual(self.layer(**settings).getVar("PV"), expected)

    def test_module_version_names_its_python_after_the_recipe_version(self):
        module = self.pn + "-choicebox"
        for python, pkgv in (("3.12", self.pv), ("3.13", self.pv), ("3.13", self.pv + "+gitAUTOINC+0123abcd")):
            with self.subTest(python=python, pkgv=pkgv):
                data = self.layer(PYTHON_BASEVERSION=python, PKGV=pkgv)
                self.run_function("sonaro_module_pkgv", data)
                self.assertEqual(data.getVar("PKGV:" + module), pkgv + "+" + packages.python_tag(python))
        with open(self.path) as file:
            self.assertRegex(file.read(), r'(?m)^PACKAGEFUNCS =\+ "sonaro_module_pkgv"$')
        # The same scheme as scripts/package: PR is the packages' revision.
        self.assertEqual(self.var("PR"), "r" + packages.package_revision())
        if os.environ.get("SONARO_PACKAGE_TESTS_DIR"):
            ipk = packages.Ipk(packages.package_path("3.12", module, "x86_64"))
            self.assertEqual(ipk.control["Version"], f"{self.pv}+py312-{self.var('PR')}")

    def test_license_is_stated_and_its_checksum_matches(self):
        with open(os.path.join(packages.ROOT, "LICENSE"), "rb") as file:
            text = file.read()
        self.assertEqual(self.var("LICENSE"), "MIT")
        self.assertTrue(text.startswith(b"MIT License"))
        self.assertEqual(self.var("LIC_FILES_CHKSUM"), "file://LICENSE;md5=" + hashlib.md5(text).hexdigest())

    def test_main_package_is_the_compiled_parts_and_the_module_needs_its_host(self):
        pn = self.pn
        self.assertEqual(self.var("ALLOW_EMPTY:${PN}"), "1")
        self.assertEqual(self.var("RDEPENDS:${PN}").split(), ["glossd", pn + "-choicebox"])
        self.assertEqual(self.var("FILES:${PN}").strip(), "")
        module_depends = self.var("RDEPENDS:${PN}-choicebox").split()
        self.assertEqual(module_depends[0], "enigma2")
        with_files = self.layer(SONARO_PLUGIN_FILES_PACKAGE="enigma2-plugin-extensions-sonaro-screens")
        self.assertIn("enigma2-plugin-extensions-sonaro-screens",
                      with_files.getVar("RDEPENDS:${PN}-choicebox").split())

    def test_init_script_is_a_conffile_in_both_builds(self):
        # An edited init script survives an upgrade, from our packages and a feed's alike.
        self.assertEqual(self.var("CONFFILES:glossd").split(), ["/etc/init.d/glossd"])
        if os.environ.get("SONARO_PACKAGE_TESTS_DIR"):
            ipk = packages.Ipk(packages.package_path("3.12", packages.DAEMON_PACKAGE, "x86_64"))
            self.assertEqual(ipk.control_files["conffiles"].data.decode().split(), ["/etc/init.d/glossd"])

    def test_configures_like_the_cross_builds(self):
        options = dict(re.findall(r"-D(\w+)=(\S*)", self.var("EXTRA_OECMAKE")))
        self.assertEqual(options.get("BUILD_TESTING"), "OFF")
        self.assertEqual(options.get("SONARO_PYTHON_INCLUDE_DIR"), "/sysroot/usr/include/python3.12")
        known = project_cache_options()
        self.assertLessEqual(set(options), known, "options the project does not know")
        # Every project option that the project's own cross builds pass.
        with open(os.path.join(packages.ROOT, "scripts", "package")) as file:
            cross = set(re.findall(r"-D(\w+)=", file.read())) & known
        self.assertLessEqual(cross, set(options))

    def test_service_settings_are_weak_defaults_passed_to_cmake(self):
        operators = {name: operator for name, operator, _ in self.assignments}
        extra = self.data.values["EXTRA_OECMAKE"]
        for name in ("GLOSSD_SERVICE_HOST", "GLOSSD_CA_FILE"):
            with self.subTest(name):
                self.assertEqual(operators.get(name), "??=")
                self.assertIn(f"-D{name}=${{{name}}}", extra)
        # A layer's setting wins over the default.
        layered = Data([("GLOSSD_SERVICE_HOST", "=", "translate.example.net")] + self.assignments,
                       self.data.values)
        self.assertIn("-DGLOSSD_SERVICE_HOST=translate.example.net", layered.getVar("EXTRA_OECMAKE"))

    def test_packages_files_and_runtime_dependencies_match_the_ipk_files(self):
        pn = self.var("PN")
        names = self.var("PACKAGES").split()
        self.assertIn(packages.DAEMON_PACKAGE, names)
        module = packages.MODULE_PACKAGE
        self.assertIn(module, [n.replace("${PN}", pn) for n in names])
        daemon_files = set(self.var("FILES:glossd").split())
        module_files = set(self.var("FILES:" + module.replace(pn, "${PN}")).split())
        self.assertEqual(daemon_files, packages.DAEMON_FILES)
        self.assertEqual(module_files, {packages.MODULE_PATH})
        self.assertIn("libcurl", self.var("RDEPENDS:glossd").split())
        module_depends = self.var("RDEPENDS:" + module.replace(pn, "${PN}"))
        self.assertEqual(re.findall(r"(\S+) \((\S+) (\S+)\)", module_depends),
                         [("python3-core", ">=", "3.12"), ("python3-core", "<<", "3.13")])
        # The packages the project builds hold the same files.
        if os.environ.get("SONARO_PACKAGE_TESTS_DIR"):
            for name, files in ((packages.DAEMON_PACKAGE, daemon_files), (module, module_files)):
                ipk = packages.Ipk(packages.package_path("3.12", name, "x86_64"))
                self.assertEqual({e.path for e in ipk.data_entries if not e.info.isdir()}, files)

    def test_init_script_registered_for_the_daemon_package(self):
        self.assertEqual(self.var("INITSCRIPT_PACKAGES").split(), [packages.DAEMON_PACKAGE])
        self.assertEqual("/etc/init.d/" + self.var("INITSCRIPT_NAME:glossd"), "/etc/init.d/glossd")
        self.assertTrue(self.var("INITSCRIPT_PARAMS:glossd").strip())


if __name__ == "__main__":
    unittest.main()
